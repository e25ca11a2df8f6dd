#include "application/features/media/pdf_thumbnail.h"

#include <QBuffer>
#include <QColor>
#include <QEventLoop>
#include <QPainter>
#include <QPdfDocument>

// The first page of a PDF through Qt Pdf, where the build found it.
namespace ostrel {

bool PdfThumbnail::rendersPages() { return true; }

QImage PdfThumbnail::renderFirstPage(const Bytes& pdf, int width) {
    QByteArray data(reinterpret_cast<const char*>(pdf.data()), static_cast<qsizetype>(pdf.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QPdfDocument document;
    QEventLoop settling;
    QObject::connect(&document, &QPdfDocument::statusChanged, &settling, [&](QPdfDocument::Status status) {
        if (status != QPdfDocument::Status::Loading) settling.quit();
    });
    document.load(&buffer);
    // A document read from memory may finish loading a few events later.
    if (document.status() == QPdfDocument::Status::Loading) settling.exec();
    if (document.status() != QPdfDocument::Status::Ready || document.pageCount() < 1) return {};
    const QSizeF page = document.pagePointSize(0);
    if (page.width() <= 0 || page.height() <= 0) return {};
    const int height = qMax(1, qRound(page.height() / page.width() * width));
    const QImage rendered = document.render(0, QSize(width, height));
    document.close();
    if (rendered.isNull()) return {};
    QImage out(rendered.size(), QImage::Format_RGB32);
    out.fill(QColor(QStringLiteral("#FFFFFF")));
    QPainter painter(&out);
    painter.drawImage(0, 0, rendered);
    return out;
}

}  // namespace ostrel
