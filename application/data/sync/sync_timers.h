#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace ostrel {

// The timers of the sync engine, so that tests can run its minutes in microseconds.
// A timer lives as long as its handle: dropping the handle cancels it.
class SyncTimers {
public:
    class Handle {
    public:
        virtual ~Handle() = default;
    };

    virtual ~SyncTimers() = default;
    // Calls `fire` once, after `delay`.
    virtual std::unique_ptr<Handle> once(std::chrono::milliseconds delay, std::function<void()> fire) = 0;
    // Calls `fire` every `interval`.
    virtual std::unique_ptr<Handle> every(std::chrono::milliseconds interval, std::function<void()> fire) = 0;

    // Qt's timers on the calling thread's event loop.
    static std::shared_ptr<SyncTimers> real();
};

}  // namespace ostrel
