/*
 * Draws an attachment as a rounded preview that can be switched between its clear content and a
 * blurred copy. Pictures are decoded and blurred on worker threads, and the results come back to
 * the event loop, where they are stored and painted. A PDF is drawn by a child widget laid over
 * the preview, so hiding must hide that child as well as change what paintEvent() draws. The blur
 * is made when first needed and then kept, whether the picture or the hiding came first.
 */
#include "application/features/media/media_preview.h"

#include "application/shared/tappable.h"

#include <QFutureWatcher>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QtConcurrent>

#include <algorithm>
#include <cmath>
#include <vector>

#include "application/core/async/worker_pool.h"
#include "application/features/media/media_texts.h"
#include "application/features/media/media_thumbnail.h"
#include "application/features/media/pdf_thumbnail.h"
#include "application/theme/material_icons.h"
#include "application/theme/ostrel_theme.h"

namespace ostrel {

namespace {

constexpr double kRadius = 12;
constexpr QSize kPictureBox(800, 534);

// One pass of a box of 2r+1 samples along `count` pixels `stride` apart, edges repeated.
void boxPass(quint32* line, int count, int stride, int r, std::vector<quint32>& scratch) {
    scratch.resize(static_cast<std::size_t>(count));
    // The line is overwritten in place, so the window reads from a copy; otherwise it would
    // average pixels already smoothed.
    for (int i = 0; i < count; ++i) scratch[static_cast<std::size_t>(i)] = line[i * stride];
    const auto at = [&](int i) { return scratch[static_cast<std::size_t>(std::clamp(i, 0, count - 1))]; };
    const int width = 2 * r + 1;
    std::uint32_t sum[4] = {0, 0, 0, 0};
    for (int i = -r; i <= r; ++i) {
        const quint32 p = at(i);
        for (int c = 0; c < 4; ++c) sum[c] += (p >> (8 * c)) & 0xff;
    }
    for (int i = 0; i < count; ++i) {
        quint32 out = 0;
        // Adding half the width before dividing rounds to the nearest value instead of down.
        for (int c = 0; c < 4; ++c) out |= ((sum[c] + static_cast<std::uint32_t>(width) / 2) / width) << (8 * c);
        line[i * stride] = out;
        const quint32 leaving = at(i - r);
        const quint32 entering = at(i + r + 1);
        // Sliding the window costs one pixel in and one out, whatever the radius. The difference
        // may wrap below zero, but unsigned addition brings the sum back to the right value.
        for (int c = 0; c < 4; ++c) sum[c] += ((entering >> (8 * c)) & 0xff) - ((leaving >> (8 * c)) & 0xff);
    }
}

}  // namespace

QImage blurredImage(const QImage& image, double sigma) {
    if (image.isNull()) return {};
    QImage out = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Three box passes of this radius come within a few per cent of the Gaussian.
    const int r = std::max(1, static_cast<int>(std::lround((std::sqrt(4.0 * sigma * sigma + 1.0) - 1.0) / 2.0)));
    std::vector<quint32> scratch;
    const int w = out.width();
    const int h = out.height();
    // Rows are stepped by their stored length in pixels, which need not equal the width.
    const int stride = static_cast<int>(out.bytesPerLine() / 4);
    // bits() detaches, so the caller's image stays as it was even when the conversion shared its
    // data.
    auto* pixels = reinterpret_cast<quint32*>(out.bits());
    for (int pass = 0; pass < 3; ++pass) {
        for (int y = 0; y < h; ++y) boxPass(pixels + static_cast<std::ptrdiff_t>(y) * stride, w, 1, r, scratch);
        for (int x = 0; x < w; ++x) boxPass(pixels + x, h, stride, r, scratch);
    }
    return out;
}

MediaPreview::MediaPreview(const MediaAttachment& media, std::shared_ptr<const Bytes> bytes, char32_t icon,
                           int iconSize, std::function<void()> onTap, QWidget* parent)
    : QWidget(parent), m_icon(icon), m_iconSize(iconSize), m_onTap(std::move(onTap)) {
    setObjectName(QString::fromStdString(mediaHeroTag(media)));
    setAccessibleName(QStringLiteral("Open attachment"));
    makeTappable(this, [this] {
        if (m_onTap) m_onTap();
    });
    setCursor(Qt::PointingHandCursor);
    setMinimumHeight(120);
    setMaximumWidth(kMaxWidth);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    if (bytes && media.isImage()) {
        // The picture is scaled to cover the box: one of 4000 x 3000 arrives as 800 x 600. If it
        // cannot be decoded a null image arrives, and the icon stays.
        decodePictureOffLoop(this, std::move(bytes), kPictureBox, [this](QImage image) {
            m_picture = std::move(image);
            // Hidden meanwhile: the clear picture is kept but not announced; pictureReady waits
            // for the blurred copy.
            if (m_hidden) {
                blurWhenHidden(m_picture);
                return;
            }
            update();
            emit pictureReady();
        });
    } else if (bytes && media.isPdf()) {
        auto* page = new PdfThumbnail(bytes, kMaxWidth, this);
        // Clicks pass through the page to this preview, which handles the tap.
        page->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_page = page;
        connect(page, &PdfThumbnail::settled, this, [this, page] {
            if (m_hidden) blurWhenHidden(page->picture());
        });
    }
}

void MediaPreview::setHiddenContent(bool hidden) {
    if (hidden == m_hidden) return;
    m_hidden = hidden;
    // The page is hidden at once, before any blur exists, so it never shows through while the
    // worker runs.
    showPage();
    if (m_hidden) {
        if (!m_picture.isNull()) blurWhenHidden(m_picture);
        else if (auto* page = qobject_cast<PdfThumbnail*>(m_page.data())) blurWhenHidden(page->picture());
    }
    update();
}

// Announces the blur if it already exists, otherwise starts making it. A null source does nothing:
// the content is not there yet, and its arrival calls this again.
void MediaPreview::blurWhenHidden(const QImage& source) {
    if (source.isNull() || !m_blurred.isNull()) {
        if (!m_blurred.isNull()) emit pictureReady();
        return;
    }
    auto* watcher = new QFutureWatcher<QImage>(this);
    connect(watcher, &QFutureWatcher<QImage>::finished, this, [this, watcher] {
        watcher->deleteLater();
        m_blurred = watcher->result();
        update();
        // The content may have been shown again while the worker ran; the blur is then kept for
        // the next hiding without a signal.
        if (m_hidden) emit pictureReady();
    });
    watcher->setFuture(QtConcurrent::run(drawingPool(), [source] { return blurredImage(source, kBlurSigma); }));
}

void MediaPreview::showPage() {
    if (m_page) m_page->setVisible(!m_hidden);
}

QPixmap MediaPreview::snapshot() { return grab(); }

// Takes null to remove the corner. The widget should already be a child of this preview, since
// placeCorner() moves it in the preview's own coordinates.
void MediaPreview::setCorner(QWidget* corner) {
    if (m_corner) m_corner->removeEventFilter(this);
    m_corner = corner;
    if (m_corner) m_corner->installEventFilter(this);
    placeCorner();
}

bool MediaPreview::eventFilter(QObject* watched, QEvent* event) {
    // The disc goes down first; the button then paints its icon on it.
    if (watched == m_corner && event->type() == QEvent::Paint) {
        // This painter ends with the block, before the button opens its own on the same widget.
        QPainter painter(m_corner);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(withOpacity(OstrelTheme::current().colors.surface, 0.9));
        painter.drawEllipse(QRectF(m_corner->rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    }
    return QWidget::eventFilter(watched, event);
}

void MediaPreview::placeCorner() {
    if (!m_corner) return;
    // Eight pixels in from the top and right: in a preview 360 wide, a button 40 wide stands at x
    // = 312.
    m_corner->move(width() - m_corner->sizeHint().width() - 8, 8);
    // Keeps it above the PDF page, which is a sibling.
    m_corner->raise();
}

void MediaPreview::resizeEvent(QResizeEvent*) {
    if (m_page) {
        m_page->setGeometry(rect());
        // The page is a child drawn over this preview: cut to the same rounded box.
        QPainterPath rounded;
        rounded.addRoundedRect(QRectF(rect()), kRadius, kRadius);
        m_page->setMask(QRegion(rounded.toFillPolygon().toPolygon()));
    }
    placeCorner();
}

void MediaPreview::paintEvent(QPaintEvent*) {
    const OstrelColors& colors = OstrelTheme::current().colors;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath rounded;
    rounded.addRoundedRect(QRectF(rect()), kRadius, kRadius);
    painter.fillPath(rounded, colors.surfaceSunken);
    painter.setClipPath(rounded);
    // Never falls back from the blur to the clear picture: until the blur is ready, only the plain
    // ground and the eye are drawn.
    const QImage& shown = m_hidden ? m_blurred : m_picture;
    if (!shown.isNull()) {
        // Covers the box and centres the overflow: 800 x 600 in a 360 x 240 preview becomes 360 x
        // 270, with 15 pixels cut off above and below.
        const QSizeF scaled = QSizeF(shown.size()).scaled(size(), Qt::KeepAspectRatioByExpanding);
        painter.drawImage(QRectF(QPointF(width() - scaled.width(), height() - scaled.height()) / 2, scaled), shown);
    } else if (!m_hidden && !m_page) {
        const double half = m_iconSize / 2.0;
        const QRectF icon(QPointF(width() / 2.0 - half, height() / 2.0 - half), QSizeF(m_iconSize, m_iconSize));
        MaterialIcons::paint(painter, icon, m_icon, colors.textMuted);
    }
    if (m_hidden) {
        const QRectF eye(QPointF(width() / 2.0 - 18, height() / 2.0 - 18), QSizeF(36, 36));
        MaterialIcons::paint(painter, eye, MaterialIcons::kVisibilityOff, colors.text);
    }
    if (hasFocus()) {
        // The clip would cut the outer half of the focus ring at the rounded corners.
        painter.setClipping(false);
        painter.setPen(QPen(colors.focus, 3));
        painter.drawPath(rounded);
    }
}

void MediaPreview::mouseReleaseEvent(QMouseEvent* event) {
    // Letting go outside the preview cancels the click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_onTap) m_onTap();
}

}  // namespace ostrel
