#pragma once

#include "application/core/clock.h"
#include "application/core/provider.h"

#include <chrono>
#include <functional>
#include <memory>

namespace ostrel {

// A one-shot timer of the UI loop. Starting it again replaces the pending expiry;
// destroying it cancels it.
class OneShotTimer {
public:
    virtual ~OneShotTimer() = default;
    virtual void start(std::chrono::milliseconds interval, std::function<void()> onExpiry) = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
};

// Makes one-shot timers: QTimers in the program, timers driven by a fake clock in tests.
class Timers {
public:
    virtual ~Timers() = default;
    virtual std::unique_ptr<OneShotTimer> make() = 0;
};

// Timers of the Qt event loop. They run on the monotonic clock, which stands still while
// the machine sleeps: code that keeps a deadline checks the wall clock as well.
class QtTimers final : public Timers {
public:
    std::unique_ptr<OneShotTimer> make() override;
};

// The wall clock and the timers of the process; tests override both.
extern const Provider<Clock> clockProvider;
extern const Provider<Timers> timersProvider;

}  // namespace ostrel
