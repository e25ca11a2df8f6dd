/*
 * Shows the first page of a PDF, drawn on a worker so that the event loop stays free. The
 * constructor and setPdf both go through render, which numbers each request and accepts a result
 * only if no newer request has begun. The picture, the failure flag and the counter are touched on
 * the widget's own thread alone; the worker gets its own hold on the bytes.
 */
#include "application/features/media/pdf_thumbnail.h"

#include <QFutureWatcher>
#include <QPainter>
#include <QtConcurrent>

#include <memory>

#include "application/core/async/worker_pool.h"
#include "application/features/media/media_glyphs.h"
#include "application/theme/material_icons.h"
#include "application/theme/ostrel_theme.h"

namespace ostrel {

PdfThumbnail::PdfThumbnail(Bytes pdf, int size, QWidget* parent)
    : PdfThumbnail(std::make_shared<const Bytes>(std::move(pdf)), size, parent) {}

PdfThumbnail::PdfThumbnail(std::shared_ptr<const Bytes> pdf, int size, QWidget* parent)
    : QWidget(parent), m_pdf(pdf ? std::move(pdf) : std::make_shared<const Bytes>()), m_size(size) {
    setObjectName(QStringLiteral("pdfThumbnail"));
    // The result arrives through the event loop, so a caller can still connect to settled() after
    // construction.
    render();
}

void PdfThumbnail::setPdf(Bytes pdf) {
    // Equal bytes keep the present picture or failure, and no further settled() follows from this
    // call.
    if (pdf == *m_pdf) return;
    m_pdf = std::make_shared<const Bytes>(std::move(pdf));
    m_picture = QImage();
    m_failed = false;
    update();
    render();
}

QSize PdfThumbnail::sizeHint() const { return {m_size, m_size}; }

void PdfThumbnail::render() {
    const int generation = ++m_generation;
    std::shared_ptr<const Bytes> pdf = m_pdf;
    const int width = 2 * m_size;
    auto* watcher = new QFutureWatcher<QImage>(this);
    // Connected before setFuture so that a quick result is not missed. If setPdf starts request 2
    // while request 1 is drawing, result 1 finds m_generation at 2 and is dropped, though its
    // watcher is still deleted.
    connect(watcher, &QFutureWatcher<QImage>::finished, this, [this, watcher, generation] {
        watcher->deleteLater();
        if (generation != m_generation) return;
        m_picture = watcher->result();
        m_failed = m_picture.isNull();
        update();
        emit settled();
    });
    // The lambda captures no member: the widget may be destroyed while the worker is still reading
    // the bytes.
    watcher->setFuture(QtConcurrent::run(drawingPool(), [pdf, width] { return renderFirstPage(*pdf, width); }));
}

void PdfThumbnail::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (!m_picture.isNull()) {
        // Cover the box, and where the page runs over, show its top: a document is read
        // from its heading down, so that is what tells one from another.
        const QSizeF box = size();
        // In a 72×72 box a 144×204 portrait page becomes 72×102 and loses its lower 30; a 144×81
        // landscape page becomes 128×72 and starts at x -28, cut equally on both sides.
        const QSizeF scaled = QSizeF(m_picture.size()).scaled(box, Qt::KeepAspectRatioByExpanding);
        const QRectF target(QPointF((box.width() - scaled.width()) / 2, 0), scaled);
        painter.drawImage(target, m_picture);
        return;
    }
    const double icon = 0.4 * m_size;
    const QRectF square((width() - icon) / 2, (height() - icon) / 2, icon, icon);
    MaterialIcons::paint(painter, square, mediaglyph::kPdf, OstrelTheme::current().colors.textMuted);
}

}  // namespace ostrel
