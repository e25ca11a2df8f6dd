#pragma once

#include <QObject>

#include <chrono>
#include <memory>

namespace ostrel {

// Holds the window's ambient motion (the backdrop's drifting glows, the opening indicator's
// pulse) while a screen's first content loads. Each of their frames repaints what lies over
// them, and while a route fades in that is the whole page: right after an unlock a frame
// cost the event loop tens of milliseconds just when it was taking the vault's first rows
// in. Held motion stands where it is and goes on from there once the last hold is let go.
// A hold lets go by itself after its longest time, so that a slow load still shows its
// indicator moving and a hold that is never given back freezes nothing for good.
// Event loop thread only.
class MotionHold : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kLongest{1000};

    // Holds the motion until it goes (or its longest time has passed); moves, never copies.
    class Handle {
    public:
        Handle() = default;
        Handle(Handle&& other) noexcept = default;
        Handle& operator=(Handle&& other) noexcept {
            if (this != &other) {
                reset();
                m_released = std::move(other.m_released);
            }
            return *this;
        }
        Handle(const Handle&) = delete;
        Handle& operator=(const Handle&) = delete;
        ~Handle() { reset(); }
        void reset();

    private:
        friend class MotionHold;
        explicit Handle(std::shared_ptr<bool> released) : m_released(std::move(released)) {}
        std::shared_ptr<bool> m_released;
    };

    static MotionHold& instance();

    // A hold for the longest time set below (kLongest unless changed), or for `longest`.
    [[nodiscard]] Handle hold();
    [[nodiscard]] Handle hold(std::chrono::milliseconds longest);
    bool isHeld() const { return m_holds > 0; }

    // How long a hold taken without a time of its own lasts at most. A test that checks
    // when a load lets go sets it far beyond the load, so that a slow machine's load is
    // never cut short by the release on time.
    void setLongest(std::chrono::milliseconds longest) { m_longest = longest; }
    std::chrono::milliseconds longest() const { return m_longest; }

signals:
    // The motion was held or let go.
    void changed();

private:
    MotionHold() = default;
    void letGo(const std::shared_ptr<bool>& released);

    int m_holds = 0;
    std::chrono::milliseconds m_longest = kLongest;
};

}  // namespace ostrel
