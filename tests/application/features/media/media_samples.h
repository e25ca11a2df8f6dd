#pragma once

#include <QBuffer>
#include <QImage>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include <gtest/gtest.h>

#include "crypto/primitives/bytes.h"
#include "tests/support/qt/run_process.h"

namespace ostrel::test {

// A one-page portrait A4 document (595 × 842 points) with what `draw` paints on it.
inline Bytes a4PdfOf(const std::function<void(QPdfWriter&, QPainter&)>& draw) {
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&buffer);
        writer.setPageSize(QPageSize(QPageSize::A4));
        QPainter painter(&writer);
        draw(writer, painter);
    }
    return Bytes(out.begin(), out.end());
}

// A one-page portrait A4 document with a line of text on it.
inline Bytes a4Pdf() {
    return a4PdfOf([](QPdfWriter&, QPainter& painter) {
        painter.setFont(QFont(QStringLiteral("Sans"), 24));
        painter.drawText(QPointF(400, 800), QStringLiteral("Insurance policy"));
    });
}

// A one-page portrait A4 document whose heading is a black band across the top tenth of
// the page, the rest of it blank.
inline Bytes headedA4Pdf() {
    return a4PdfOf([](QPdfWriter& writer, QPainter& painter) {
        painter.fillRect(QRect(0, 0, writer.width(), writer.height() / 10), Qt::black);
    });
}

// A small PNG: a yellow block on blue.
inline Bytes smallPng() {
    QImage image(300, 200, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.fillRect(image.rect(), QColor(40, 110, 170));
    painter.fillRect(QRect(40, 40, 120, 80), QColor(230, 180, 60));
    painter.end();
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return Bytes(out.begin(), out.end());
}

// An AAC voice note in MPEG-4 at 96 kbit/s, `seconds` long, as the recorder makes them
// (its index after the sound), made by ffmpeg in `dir`.
inline Bytes voiceNote(const std::filesystem::path& dir, int seconds = 2) {
    const std::string path = (dir / "note.m4a").string();
    const QString tone = QStringLiteral("sine=frequency=440:duration=%1").arg(seconds);
    const ProcessRun made = runProcess("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", tone,
                                                  "-c:a", "aac", "-b:a", "96k", QString::fromStdString(path)});
    EXPECT_EQ(made.exitCode, 0) << made.err;
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace ostrel::test
