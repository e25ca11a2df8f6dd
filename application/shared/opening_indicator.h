#pragma once

#include <QString>
#include <QVariantAnimation>
#include <QWidget>

namespace ostrel {

// The animated "Entering the chamber of secrets" indicator shown while a vault opens: a
// pulsing accent glow behind the mark, the message, and three dots pulsing one after
// another. One pulse takes 1600 ms; it keeps pulsing whatever the motion setting, and
// pauses while the indicator is hidden or the motion is held (MotionHold).
class OpeningIndicator : public QWidget {
    Q_OBJECT

public:
    static inline const QString kMessage = QStringLiteral("Entering the chamber of secrets");
    static constexpr int kPulseMs = 1600;

    explicit OpeningIndicator(const QString& message = kMessage, QWidget* parent = nullptr);

    // The pulse's t, 0 to 1.
    double pulse() const;
    bool isPulsing() const { return m_pulse.state() == QAbstractAnimation::Running; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void updatePulse(bool shown);

    QVariantAnimation m_pulse;
};

}  // namespace ostrel
