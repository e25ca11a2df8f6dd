/*
 * Draws a looping indicator whose two painted children share one clock, the m_pulse animation of
 * their owner. Each new value repaints both, and they read pulse() while painting, so glow, mark
 * and dots stay in step. updatePulse alone starts, pauses and resumes that clock, on show, on hide
 * and when the motion hold changes.
 */
#include "application/shared/opening_indicator.h"

#include "application/shared/ostrel_mark.h"
#include "application/theme/motion_hold.h"
#include "application/theme/ostrel_theme.h"

#include <QLabel>
#include <QPainter>
#include <QRadialGradient>
#include <QVBoxLayout>

#include <cmath>
#include <numbers>

namespace ostrel {

namespace {

// One full sine turn for t from 0 to 1, with values from -1 to 1. It is 0 at both ends, so the
// loop closes without a jump.
double wave(double t) { return std::sin(2 * std::numbers::pi * t); }

// The 140 square: the glow swelling between 0.10 and 0.23 opacity, the mark breathing
// between 0.96 and 1.04 of its size.
class PulsingMark : public QWidget {
public:
    PulsingMark(const OpeningIndicator* owner, QWidget* parent) : QWidget(parent), m_owner(owner) {
        setFixedSize(140, 140);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const double s = wave(m_owner->pulse());
        const QColor accent = colors().accent;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const QPointF centre = QRectF(rect()).center();
        QRadialGradient glow(centre, 70);
        // 0.5 + 0.5 * s maps the wave to 0..1: opacity is 0.165 at t = 0, 0.23 at t = 0.25 and
        // 0.10 at t = 0.75.
        glow.setColorAt(0.0, withOpacity(accent, 0.10 + 0.13 * (0.5 + 0.5 * s)));
        glow.setColorAt(1.0, withOpacity(accent, 0.0));
        painter.setPen(Qt::NoPen);
        painter.setBrush(glow);
        painter.drawEllipse(centre, 70, 70);

        // With the origin moved to the centre first, the scaling grows the mark about its middle;
        // the pixmap then starts at minus half its size.
        painter.translate(centre);
        painter.scale(1 + 0.04 * s, 1 + 0.04 * s);
        constexpr int kMark = 88;
        painter.drawPixmap(QPointF(-kMark / 2.0, -kMark / 2.0),
                           OstrelMarkPainter::finished(kMark, devicePixelRatioF() * 1.25, accent));
    }

private:
    const OpeningIndicator* m_owner;
};

// Three 8 by 8 dots a third of a cycle apart, each swelling and brightening in turn.
class LoadingDots : public QWidget {
public:
    LoadingDots(const OpeningIndicator* owner, QWidget* parent) : QWidget(parent), m_owner(owner) {
        // The width is 24 + 16 + 4 = 44. A dot at its largest is 9.6 across, so it needs 0.8
        // beyond its 8 on each side; the spare 2 at either end and the height of 12 leave room for
        // that.
        setFixedSize(3 * kDot + 2 * kGap + 4, 12);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const double t = m_owner->pulse();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        for (int i = 0; i < 3; ++i) {
            // fmod keeps the sign of its first argument, so a dot whose turn has not come yet goes
            // negative. At t = 0.1 the second dot gets -0.233, which becomes 0.767.
            double p = std::fmod(t - i / 3.0, 1.0);
            if (p < 0) p += 1.0;
            const double d = wave(p);
            // The size runs from 0.7 to 1.2 and the opacity below from 0.35 to 1.0, both peaking a
            // quarter of the way into the dot's own cycle.
            const double scale = 0.7 + 0.5 * (0.5 + 0.5 * d);
            painter.setOpacity(0.35 + 0.65 * (0.5 + 0.5 * d));
            painter.setBrush(colors().accent);
            const QPointF centre(2 + kDot / 2.0 + i * (kDot + kGap), height() / 2.0);
            painter.drawEllipse(centre, kDot / 2.0 * scale, kDot / 2.0 * scale);
        }
    }

private:
    static constexpr int kDot = 8;
    static constexpr int kGap = 8;
    const OpeningIndicator* m_owner;
};

}  // namespace

OpeningIndicator::OpeningIndicator(const QString& message, QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    // Makes the layout's minimum size the widget's own, so a parent layout does not squeeze the
    // mark or the message.
    column->setSizeConstraint(QLayout::SetMinimumSize);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* mark = new PulsingMark(this, this);
    column->addWidget(mark, 0, Qt::AlignHCenter);
    column->addSpacing(16);
    auto* text = new QLabel(message, this);
    text->setAlignment(Qt::AlignCenter);
    OstrelTypography::apply(text, OstrelTheme::current().text.titleMedium);
    column->addWidget(text, 0, Qt::AlignHCenter);
    column->addSpacing(16);
    auto* dots = new LoadingDots(this, this);
    column->addWidget(dots, 0, Qt::AlignHCenter);

    m_pulse.setStartValue(0.0);
    m_pulse.setEndValue(1.0);
    m_pulse.setDuration(kPulseMs);
    m_pulse.setLoopCount(-1);
    connect(&m_pulse, &QVariantAnimation::valueChanged, this, [mark, dots] {
        mark->update();
        dots->update();
    });
    // Passes the real visibility, so releasing the hold does not start the pulse of a hidden
    // indicator.
    connect(&MotionHold::instance(), &MotionHold::changed, this, [this] { updatePulse(isVisible()); });
}

double OpeningIndicator::pulse() const {
    // Before the first start this is 0; while paused it is the value the pulse stopped at.
    return m_pulse.state() == QAbstractAnimation::Stopped ? 0.0 : m_pulse.currentValue().toDouble();
}

void OpeningIndicator::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    updatePulse(true);
}

void OpeningIndicator::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    updatePulse(false);
}

void OpeningIndicator::updatePulse(bool shown) {
    if (shown && !MotionHold::instance().isHeld()) {
        // Hiding or holding pauses the pulse instead of stopping it, so it goes on from the same
        // point; start is for the first run.
        if (m_pulse.state() == QAbstractAnimation::Paused) {
            m_pulse.resume();
        } else if (m_pulse.state() == QAbstractAnimation::Stopped) {
            m_pulse.start();
        }
    } else if (m_pulse.state() == QAbstractAnimation::Running) {
        m_pulse.pause();
    }
}

}  // namespace ostrel
