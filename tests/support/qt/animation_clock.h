#pragma once

#include <QAnimationDriver>
#include <QCoreApplication>

#include <chrono>

namespace ostrel::test {

// Qt's animations on a clock that only the test moves: while one lives, every animation of
// this thread advances by `advance` alone, a frame at a time, never by the wall clock.
class AnimationClock : public QAnimationDriver {
public:
    static constexpr std::chrono::milliseconds kFrame{16};

    AnimationClock() { install(); }
    ~AnimationClock() override { uninstall(); }
    AnimationClock(const AnimationClock&) = delete;
    AnimationClock& operator=(const AnimationClock&) = delete;

    qint64 elapsed() const override { return m_nowMs; }

    // Moves the clock by `by` in frames, delivering what each frame causes.
    void advanceBy(std::chrono::milliseconds by) {
        for (qint64 left = by.count(); left > 0;) {
            const qint64 step = std::min<qint64>(left, kFrame.count());
            m_nowMs += step;
            left -= step;
            advance();
            QCoreApplication::processEvents();
        }
    }

private:
    qint64 m_nowMs = 0;
};

}  // namespace ostrel::test
