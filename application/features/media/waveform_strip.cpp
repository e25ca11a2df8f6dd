/*
 * Draws a waveform as round-capped vertical strokes about a middle line, in one form for playback
 * and one for live levels. The free functions work out the geometry and paint it; WaveformStrip
 * keeps the bars and the played fraction and passes them on when it paints. A press or drag only
 * emits seekRequested, and the drawn fraction stays as it is until setFraction is called.
 */
#include "application/features/media/waveform_strip.h"

#include <QMouseEvent>

#include <algorithm>
#include <cmath>

#include "application/theme/ostrel_theme.h"

namespace ostrel {

double waveformHalfHeight(double level, double height) {
    const double mid = height / 2;
    const double clamped = std::isnan(level) ? 0.0 : std::clamp(level, 0.0, 1.0);
    // The lower bound keeps a silent bar visible. On a strip 36 high, level 0.5 gives 0.5 * 17 =
    // 8.5.
    return std::clamp(clamped * (mid - 1), 1.0, mid);
}

double playbackStroke(std::size_t bars, double width) {
    if (bars == 0) return 0;
    // 48 bars over 200 pixels get a stroke of 2.5; 20 bars would get 6 and are held to 3.
    return std::min(0.6 * width / static_cast<double>(bars), 3.0);
}

void paintPlaybackWaveform(QPainter& painter, QSizeF size, const std::vector<double>& bars, double fraction,
                           const QColor& played, const QColor& rest) {
    if (bars.empty()) return;
    const double w = size.width();
    const double step = w / static_cast<double>(bars.size());
    const double mid = size.height() / 2;
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(played, playbackStroke(bars.size(), w), Qt::SolidLine, Qt::RoundCap);
    for (std::size_t i = 0; i < bars.size(); ++i) {
        const double x = (static_cast<double>(i) + 0.5) * step;
        const double half = waveformHalfHeight(bars[i], size.height());
        // A bar counts as played once the fraction reaches its centre: four bars over 200 pixels
        // have centres 25, 75, 125 and 175, so 0.5 colours the first two.
        pen.setColor(x <= w * fraction ? played : rest);
        painter.setPen(pen);
        painter.drawLine(QPointF(x, mid - half), QPointF(x, mid + half));
    }
}

std::vector<double> scrollBarXs(std::size_t levels, double width) {
    // A negative width is raised to 0 before the cast, which could not represent it.
    const auto fit = static_cast<std::size_t>(std::max(0.0, std::floor(width / 6)));
    const std::size_t shown = std::min(levels, fit);
    std::vector<double> xs(shown);
    // The 1.5 is half the 3 pixel stroke, so the newest bar ends at the right edge. At width 200
    // with 40 levels, 33 fit, from 6.5 to 198.5.
    for (std::size_t i = 0; i < shown; ++i) xs[i] = width - 1.5 - 6.0 * static_cast<double>(shown - 1 - i);
    return xs;
}

void paintScrollWaveform(QPainter& painter, QSizeF size, const std::vector<double>& levels, const QColor& bar,
                         const QColor& baseline) {
    const double mid = size.height() / 2;
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(baseline, 1));
    painter.drawLine(QPointF(0, mid), QPointF(size.width(), mid));
    const std::vector<double> xs = scrollBarXs(levels.size(), size.width());
    painter.setPen(QPen(bar, 3, Qt::SolidLine, Qt::RoundCap));
    // There are never more positions than levels, so this cannot wrap; it skips the oldest levels
    // that do not fit.
    const std::size_t first = levels.size() - xs.size();
    for (std::size_t i = 0; i < xs.size(); ++i) {
        const double half = waveformHalfHeight(levels[first + i], size.height());
        painter.drawLine(QPointF(xs[i], mid - half), QPointF(xs[i], mid + half));
    }
}

WaveformStrip::WaveformStrip(std::vector<double> bars, QWidget* parent) : QWidget(parent), m_bars(std::move(bars)) {
    setObjectName(QStringLiteral("waveformStrip"));
    setMinimumHeight(36);
    setCursor(Qt::PointingHandCursor);
}

void WaveformStrip::setFraction(double fraction) {
    if (fraction == m_fraction) return;
    m_fraction = fraction;
    update();
}

void WaveformStrip::paintEvent(QPaintEvent*) {
    const OstrelColors& colors = OstrelTheme::current().colors;
    QPainter painter(this);
    paintPlaybackWaveform(painter, size(), m_bars, m_fraction, colors.accent, colors.borderStrong);
}

void WaveformStrip::mousePressEvent(QMouseEvent* event) { seekTo(event->position().x()); }
// The constructor leaves mouse tracking off, so moves arrive only while a button is held.
void WaveformStrip::mouseMoveEvent(QMouseEvent* event) { seekTo(event->position().x()); }

void WaveformStrip::seekTo(double x) {
    if (width() <= 0) return;
    // A drag can go on past the widget's edges, where the fraction is held at 0 or 1.
    emit seekRequested(std::clamp(x / width(), 0.0, 1.0));
}

}  // namespace ostrel
