#pragma once

#ifndef Q_MOC_RUN  // moc cannot parse the coroutine headers
#include <QCoro/QCoroTask>
#endif
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>

namespace ostrel {

class OstrelLockup;

// The first screen: plays the opening animation of the lockup (or shows its last frame
// when the user turned it off or the system asks for reduced motion), can be skipped
// with a click anywhere, then runs `onDone` once. Preferences that cannot be read end
// it at once, so that whoever it hands over to can say what went wrong.
class SplashScreen : public QWidget {
    Q_OBJECT

public:
    static constexpr int kAnimationMs = 1400;
    static constexpr int kReducedHoldMs = 360;
    static constexpr int kLockupSize = 128;

    using Preference = std::function<QCoro::Task<bool>()>;

    SplashScreen(std::function<void()> onDone, Preference preference,
                 std::function<bool()> reducedMotion = {}, QWidget* parent = nullptr);

    // How far the lockup is drawn, 0 to 1.
    double progress() const { return m_progress; }
    bool isCompleted() const { return m_completed; }
    // The animation plays, or its last frame is held, until the hand-over.
    bool isRunning() const { return m_controller.state() == QAbstractAnimation::Running; }

protected:
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QCoro::Task<> start();
    void complete();
    void skip();
    void setProgress(double value);

    std::function<void()> m_onDone;
    Preference m_preference;
    std::function<bool()> m_reducedMotion;
    QVariantAnimation m_controller;
    OstrelLockup* m_lockup = nullptr;
    double m_progress = 0.0;
    bool m_started = false;
    bool m_completed = false;
};

}  // namespace ostrel
