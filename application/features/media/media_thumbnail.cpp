/*
 * Shows an attachment as a small square tile with its picture, the first page of a PDF or an icon
 * for its kind. It also holds the shared picture decoder, which works on a pool thread and hands
 * the finished image back to the owner's event loop. The tile paints its icon until a picture
 * arrives, and keeps it if none does.
 */
#include "application/features/media/media_thumbnail.h"

#include "application/shared/tappable.h"

#include <QFutureWatcher>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QtConcurrent>

#include "application/core/async/worker_pool.h"
#include "application/features/media/media_glyphs.h"
#include "application/features/media/media_texts.h"
#include "application/features/media/pdf_thumbnail.h"
#include "application/theme/material_icons.h"
#include "application/theme/ostrel_theme.h"

namespace ostrel {

namespace {
constexpr double kRadius = 10;
}

// `bytes` must not be null, as the worker reads them unchecked. `done` runs on the owner's thread,
// with a null image if decoding failed.
void decodePictureOffLoop(QObject* owner, std::shared_ptr<const Bytes> bytes, QSize box,
                          std::function<void(QImage)> done) {
    // The owner is both the watcher's parent and the receiver, so if it is destroyed first, `done`
    // is never called with a dead object.
    auto* watcher = new QFutureWatcher<QImage>(owner);
    QObject::connect(watcher, &QFutureWatcher<QImage>::finished, owner, [watcher, done = std::move(done)] {
        watcher->deleteLater();
        done(watcher->result());
    });
    // Started after the connection, so that a quick finish is not missed. The job holds its own
    // share of the bytes, which may thus outlive the owner.
    watcher->setFuture(QtConcurrent::run(drawingPool(), [bytes, box] {
        QImage image = QImage::fromData(bytes->data(), static_cast<int>(bytes->size()));
        if (image.isNull()) return image;
        // Scaled and converted here, so that the loop only hands a small, ready image to
        // the painter.
        return image.scaled(box, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation)
            .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    }));
}

char32_t mediaKindIcon(const MediaAttachment& media) {
    if (media.isVideo()) return mediaglyph::kVideo;
    if (media.isAudio()) return mediaglyph::kMicOutline;
    if (media.isPdf()) return mediaglyph::kPdf;
    if (media.isImage()) return mediaglyph::kImage;
    return mediaglyph::kDocument;
}

MediaThumbnail::MediaThumbnail(MediaAttachment media, std::shared_ptr<const Bytes> bytes, std::function<void()> onTap,
                               QWidget* parent)
    : QWidget(parent), m_media(std::move(media)), m_hasBytes(bytes != nullptr), m_onTap(std::move(onTap)) {
    setObjectName(QString::fromStdString(mediaHeroTag(m_media)));
    setAccessibleName(QStringLiteral("Open attachment"));
    makeTappable(this, [this] {
        if (m_onTap) m_onTap();
    });
    setFixedSize(kSize, kSize);
    setCursor(Qt::PointingHandCursor);
    if (bytes && m_media.isImage()) {
        const qreal ratio = devicePixelRatioF();
        // In device pixels, so that the picture stays sharp on a scaled screen: at a ratio of 1.5
        // the box is half as wide again as the tile.
        const QSize box(qRound(kSize * ratio), qRound(kSize * ratio));
        decodePictureOffLoop(this, std::move(bytes), box, [this](QImage image) {
            m_picture = std::move(image);
            update();
            emit pictureReady();
        });
    } else if (bytes && m_media.isPdf()) {
        m_pdf = new PdfThumbnail(bytes, kSize, this);
        m_pdf->setGeometry(0, 0, kSize, kSize);
        m_pdf->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
}

// 0 means that no icon is drawn. A PDF counts from the moment its child widget exists, a picture
// only once it is decoded.
char32_t MediaThumbnail::iconShown() const {
    if (!m_picture.isNull() || m_pdf) return 0;
    return mediaKindIcon(m_media);
}

void MediaThumbnail::paintEvent(QPaintEvent*) {
    const OstrelColors& colors = OstrelTheme::current().colors;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Inset by half a pixel, so that the one-pixel border falls on whole pixels and stays inside
    // the tile.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath rounded;
    rounded.addRoundedRect(box, kRadius, kRadius);
    painter.fillPath(rounded, colors.surfaceSunken);
    painter.save();
    painter.setClipPath(rounded);
    if (!m_picture.isNull()) {
        const QSizeF scaled = QSizeF(m_picture.size()).scaled(box.size(), Qt::KeepAspectRatioByExpanding);
        painter.drawImage(QRectF(box.center() - QPointF(scaled.width() / 2, scaled.height() / 2), scaled), m_picture);
    } else if (!m_pdf) {
        const QRectF icon(box.center() - QPointF(14, 14), QSizeF(28, 28));
        MaterialIcons::paint(painter, icon, mediaKindIcon(m_media), colors.textMuted);
    }
    // Drops the clip, which runs along the middle of the outline and would cut away the pen's
    // outer half.
    painter.restore();
    painter.setPen(hasFocus() ? QPen(colors.focus, 3) : QPen(colors.border, 1));
    painter.drawPath(rounded);
}

void MediaThumbnail::mouseReleaseEvent(QMouseEvent* event) {
    // Only a left click released inside the tile counts, and an empty handler makes it do nothing.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_onTap) m_onTap();
}

}  // namespace ostrel
