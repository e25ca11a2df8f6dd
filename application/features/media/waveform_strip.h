#pragma once

#include <QColor>
#include <QPainter>
#include <QWidget>

#include <functional>
#include <vector>

namespace ostrel {

// A bar's half-height on a strip `height` high: the level (clamped to 0..1) times
// (mid - 1), kept between 1 and mid.
double waveformHalfHeight(double level, double height);
// The playback strip's stroke: 0.6 of a bar's step, at most 3 pixels.
double playbackStroke(std::size_t bars, double width);

// The recorded bars over `size`, those left of `fraction` of the width in `played`.
void paintPlaybackWaveform(QPainter& painter, QSizeF size, const std::vector<double>& bars, double fraction,
                           const QColor& played, const QColor& rest);
// The live strip: a baseline and the newest levels from the right edge leftwards, 6
// pixels apart (as many as fit).
void paintScrollWaveform(QPainter& painter, QSizeF size, const std::vector<double>& levels, const QColor& bar,
                         const QColor& baseline);
// Where the live strip draws its bars, newest last.
std::vector<double> scrollBarXs(std::size_t levels, double width);

// The playback strip as a control: a click, and every horizontal drag, seeks to the
// pointer's fraction of the width.
class WaveformStrip : public QWidget {
    Q_OBJECT

public:
    explicit WaveformStrip(std::vector<double> bars, QWidget* parent = nullptr);

    void setFraction(double fraction);
    double fraction() const { return m_fraction; }
    const std::vector<double>& bars() const { return m_bars; }
    QSize sizeHint() const override { return {200, 36}; }

signals:
    void seekRequested(double fraction);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void seekTo(double x);

    std::vector<double> m_bars;
    double m_fraction = 0;
};

}  // namespace ostrel
