#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

namespace ostrel {

// A timer that runs while its handle lives: dropping the handle cancels it, so an owner
// that goes away takes its pending callbacks with it.
class Timer {
public:
    virtual ~Timer() = default;
    // A one-shot timer that has not fired yet, or a repeating one.
    virtual bool isActive() const = 0;
};

// Makes the program's timers: QTimers of the event loop in the program, timers driven by
// the fake clock in tests, so that minutes of waiting run in microseconds.
class Timers {
public:
    virtual ~Timers() = default;
    // Calls `fire` once, after `delay`. Making a new one is how a deadline moves.
    virtual std::unique_ptr<Timer> once(std::chrono::milliseconds delay, std::function<void()> fire) = 0;
    // Calls `fire` every `interval`.
    virtual std::unique_ptr<Timer> every(std::chrono::milliseconds interval, std::function<void()> fire) = 0;
};

// Timers of the calling thread's Qt event loop. They run on the monotonic clock, which
// stands still while the machine sleeps: code that keeps a deadline checks the wall clock
// as well.
class QtTimers final : public Timers {
public:
    std::unique_ptr<Timer> once(std::chrono::milliseconds delay, std::function<void()> fire) override;
    std::unique_ptr<Timer> every(std::chrono::milliseconds interval, std::function<void()> fire) override;
};

// Waits `delay` on these timers: the coroutine face of a one-shot, which the composition
// root hands the device-link code as its delay. The timers are used only to start the
// wait; its timer lives in the waiting frame, so a frame destroyed while it waits (a race
// that another side won) cancels it.
QCoro::Task<void> waitFor(Timers& timers, std::chrono::milliseconds delay);

}  // namespace ostrel
