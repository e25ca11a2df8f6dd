#pragma once

#include <QElapsedTimer>

#ifndef Q_MOC_RUN  // moc cannot parse the coroutine headers
#include <QCoro/QCoroTask>
#endif

namespace ostrel {

// Cuts a long walk on the event loop into slices well inside one frame: the walk asks
// spent() as it goes and, when it is, awaits next(), which gives the loop a turn
// (painting, input, timers) before the walk goes on.
class FrameSlice {
public:
    // A third of a 60 Hz frame: a slice often shares its turn with a paint of the window
    // and the work the loop had queued meanwhile.
    static constexpr qint64 kBudgetMs = 5;

    FrameSlice() { m_timer.start(); }

    bool spent() const { return m_timer.elapsed() >= kBudgetMs; }
    // Yields to the event loop, then starts a new slice.
    QCoro::Task<void> next();

private:
    QElapsedTimer m_timer;
};

}  // namespace ostrel
