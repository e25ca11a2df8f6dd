/*
 * Builds the mark from vector shapes in a 100 by 100 design space and shows it in two widgets,
 * alone or above a word. One progress value drives it all: each part reads its own window of that
 * value, so the shape depends on nothing earlier and an animation may jump or run backwards. Below
 * 1 each paint builds the shapes anew; from 1 on both widgets take a cached pixmap instead.
 */
#include "application/shared/ostrel_mark.h"

#include "application/theme/motion.h"
#include "application/theme/ostrel_theme.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPixmapCache>

#include <algorithm>
#include <array>

namespace ostrel {

namespace {

struct Circle {
    double x, y, r;
};

// Listed in the order they grow: the top circle, then pairs mirrored about x = 50, each pair lower
// than the last.
constexpr std::array<Circle, 7> kCrown{{
    {50, 33, 20}, {32, 43, 18}, {68, 43, 18}, {42, 49, 17}, {58, 49, 17}, {17, 51, 14}, {83, 51, 14},
}};

// Turns overall progress into an eased 0 to 1 for a part that moves between a and b, and holds
// still outside that window. Needs a < b. For 0.3 to 0.85, progress 0.575 gives 0.5 before easing.
double phase(double progress, double a, double b) {
    return Motion::easeOutCubic(std::clamp((progress - a) / (b - a), 0.0, 1.0));
}

QPainterPath circle(double x, double y, double r) {
    QPainterPath path;
    path.addEllipse(QPointF(x, y), r, r);
    return path;
}

}  // namespace

QPainterPath OstrelMarkPainter::keyhole(double k) {
    if (11.5 * k <= 0.1) return {};
    QPainterPath path = circle(50, 34, 11.5 * k);
    // The stem starts at the centre of the head and, at k = 1, widens from 8 to 13 by y = 51;
    // uniting the two leaves a single outline.
    QPainterPath stem;
    stem.moveTo(50 - 4 * k, 34);
    stem.lineTo(50 - 6.5 * k, 34 + 17 * k);
    stem.lineTo(50 + 6.5 * k, 34 + 17 * k);
    stem.lineTo(50 + 4 * k, 34);
    stem.closeSubpath();
    return path.united(stem);
}

QPainterPath OstrelMarkPainter::crown(double progress) {
    const double grown = phase(progress, 0.3, 0.85);
    const double hole = phase(progress, 0.72, 1.0);
    QPainterPath crown;
    if (grown <= 0) return crown;
    for (size_t i = 0; i < kCrown.size(); ++i) {
        // Staggers the circles: number i grows while 9 * grown goes from i to i + 1. At grown =
        // 0.5 the first four are full, the fifth is halfway and the last two have not begun.
        double g = std::clamp(9 * grown - static_cast<double>(i), 0.0, 1.0);
        if (g == 0) continue;
        if (g < 1) g = Motion::easeOutBack(g);  // swells past its size before settling
        const double r = kCrown[i].r * g;
        if (r <= 0.1) continue;
        crown = crown.united(circle(kCrown[i].x, kCrown[i].y, r));
    }
    // The circles centred at y = 49 reach down to 66; the cut gives them a common flat base.
    QPainterPath cut;
    cut.addRect(0, 0, 100, 60);
    crown = crown.intersected(cut);
    if (hole > 0) crown = crown.subtracted(keyhole(hole));
    return crown;
}

void OstrelMarkPainter::paint(QPainter& painter, const QRectF& rect, const QColor& color, double progress) {
    // Scales by the shorter side: a 200 by 100 rect gives 1 and a left offset of 50. An empty rect
    // leaves before `save`, which keeps save and restore paired.
    const double u = std::min(rect.width(), rect.height()) / 100.0;
    if (u <= 0) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(rect.left() + (rect.width() - 100 * u) / 2, rect.top() + (rect.height() - 100 * u) / 2);
    painter.scale(u, u);
    const double trunk = phase(progress, 0.0, 0.45);
    if (trunk > 0) {
        painter.setPen(QPen(color, 8, Qt::SolidLine, Qt::RoundCap));
        // Fully grown, the line ends at y = 55 and its round cap reaches 51, just where the
        // finished keyhole ends. A longer trunk would show in the hole.
        painter.drawLine(QPointF(50, 92), QPointF(50, 92 - 37 * trunk));
    }
    const QPainterPath crownPath = crown(progress);
    if (!crownPath.isEmpty()) painter.fillPath(crownPath, color);
    painter.restore();
}

QPixmap OstrelMarkPainter::finished(int size, qreal devicePixelRatio, const QColor& color) {
    const QString key = QStringLiteral("ostrel-mark-%1-%2-%3").arg(size).arg(devicePixelRatio).arg(color.rgba());
    QPixmap pixmap;
    if (QPixmapCache::find(key, &pixmap)) return pixmap;
    // Size 128 at ratio 1.5 makes a 192 pixel square, still painted in 128 logical units.
    pixmap = QPixmap(QSize(size, size) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    paint(painter, QRectF(0, 0, size, size), color, 1.0);
    painter.end();
    QPixmapCache::insert(key, pixmap);
    return pixmap;
}

OstrelMark::OstrelMark(int size, double progress, QWidget* parent) : QWidget(parent), m_progress(progress) {
    setFixedSize(size, size);
    setAttribute(Qt::WA_TranslucentBackground);
}

void OstrelMark::setProgress(double progress) {
    if (progress == m_progress) return;
    m_progress = progress;
    update();
}

void OstrelMark::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (m_progress >= 1.0) {
        painter.drawPixmap(0, 0, OstrelMarkPainter::finished(width(), devicePixelRatioF(), colors().accent));
    } else {
        OstrelMarkPainter::paint(painter, rect(), colors().accent, m_progress);
    }
}

namespace {

constexpr double kWordGap = 28.16;
constexpr double kWordRise = 8;

}  // namespace

OstrelLockup::OstrelLockup(int size, double progress, QWidget* parent)
    : QWidget(parent), m_size(size), m_progress(progress) {
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void OstrelLockup::setProgress(double progress) {
    if (progress == m_progress) return;
    m_progress = progress;
    update();
}

QFont OstrelLockup::wordFont() const {
    TextStyle style = OstrelTheme::current().text.headlineSmall.withWeight(500);
    // The paint code subtracts this same 3.84 when it centres the word, so change both together.
    style.letterSpacing = 3.84;
    return style.font();
}

QSize OstrelLockup::sizeHint() const {
    const QFontMetricsF metrics(wordFont());
    const double width = std::max<double>(m_size, metrics.horizontalAdvance(kWord));
    // Counts the rise as well, so the word also fits at its lowest position.
    return QSize(qCeil(width), qCeil(m_size + kWordGap + metrics.height() + kWordRise));
}

void OstrelLockup::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const double left = (width() - m_size) / 2.0;
    if (m_progress >= 1.0) {
        painter.drawPixmap(QPointF(left, 0), OstrelMarkPainter::finished(m_size, devicePixelRatioF(), colors().accent));
    } else {
        OstrelMarkPainter::paint(painter, QRectF(left, 0, m_size, m_size), colors().accent, m_progress);
    }
    // At progress 0.91 this is 0.5: the word is half opaque and 4 below its final place.
    const double v = std::clamp((m_progress - 0.82) / 0.18, 0.0, 1.0);
    if (v <= 0) return;
    const QFont font = wordFont();
    const QFontMetricsF metrics(font);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setOpacity(v);
    painter.setFont(font);
    painter.setPen(colors().text);
    // Letter spacing follows the last letter too; centre the letters themselves.
    const double wordWidth = metrics.horizontalAdvance(kWord) - 3.84;
    const double top = m_size + kWordGap + (1 - v) * kWordRise;
    painter.drawText(QPointF((width() - wordWidth) / 2, top + metrics.ascent()), kWord);
}

}  // namespace ostrel
