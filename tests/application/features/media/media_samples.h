#pragma once

#include <QBuffer>
#include <QImage>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

#include "crypto/primitives/bytes.h"

namespace ostrel::test {

// A one-page portrait A4 document (595 × 842 points) with a line of text on it.
inline Bytes a4Pdf() {
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&buffer);
        writer.setPageSize(QPageSize(QPageSize::A4));
        QPainter painter(&writer);
        painter.setFont(QFont(QStringLiteral("Sans"), 24));
        painter.drawText(QPointF(400, 800), QStringLiteral("Insurance policy"));
    }
    return Bytes(out.begin(), out.end());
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

}  // namespace ostrel::test
