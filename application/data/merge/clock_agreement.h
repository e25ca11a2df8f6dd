#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace ostrel {

// How far this device's wall clock is off, learnt from what the other devices' clocks read
// when they link. Every device sends its time at each round; the difference tells how far
// apart two clocks are. The time most devices agree on counts as right: a device whose own
// clock stands apart from them takes their time (the correction) for every stamp from then
// on, and the work it typed under its wrong clock is stamped again by the same amount, so
// that edits order as they were typed and no device ever follows a wrong clock.
//
// Readings are kept against a steady clock, not the wall clock: when this device's wall clock
// is set off after a round (a day back), what the other devices' clocks read then still
// tells how far off it now is, before any of them links again.
//
// Between two devices alone neither outnumbers the other. Then the one whose clock went
// back (its stamps lie past its own wall clock) takes the other's time, and otherwise the
// one whose clock is ahead does: its stamps would lie past every other device's and be
// held there, while those of a clock behind only order too early.
class ClockAgreement {
public:
    // How long a peer's reading counts once it is no longer renewed.
    static constexpr std::int64_t kForgetAfterMs = 60LL * 60 * 1000;

    // `allowanceMs`: how far two clocks may differ and still agree.
    explicit ClockAgreement(std::int64_t allowanceMs) : m_allowanceMs(allowanceMs) {}

    struct Reading {
        // The peer's (corrected) time minus this device's own wall clock, in milliseconds.
        std::int64_t offsetMs = 0;
        // The peer's stamps lie past its own time by more than the allowance: its clock went
        // back.
        bool peerWentBack = false;
    };
    // This device's own clocks when a reading is taken: its wall clock and a steady one that
    // no one sets (both in milliseconds).
    struct Now {
        std::int64_t wallMs = 0;
        std::int64_t steadyMs = 0;
    };
    // Takes a peer's reading and decides again. `ownWentBack`: this device's stamps lie past
    // its own corrected time by more than the allowance. True when the correction changed.
    bool note(const std::string& peer, Reading reading, Now now, bool ownWentBack);

    // What to add to this device's own wall clock, as it reads `now`, to reach the time the
    // devices agree on; 0 while it is right. The agreed time runs on with the steady clock,
    // so a wall clock set right (or further off) meanwhile changes the correction at once.
    std::int64_t correctionMs(Now now) const;
    // The peer's clock, against this device's corrected one, differs by more than the
    // allowance; nothing when it has not been read.
    std::optional<bool> peerDiffers(const std::string& peer) const;

private:
    struct Heard {
        // The peer's time minus this device's steady clock, as read.
        std::int64_t fromSteadyMs = 0;
        bool peerWentBack = false;
        std::int64_t atSteadyMs = 0;
    };
    // The peer's time minus this device's wall clock as it stood at the last reading.
    std::int64_t offsetOf(const Heard& heard) const { return heard.fromSteadyMs - m_wallFromSteadyMs; }
    // The correction the readings call for, this device keeping `current` so far.
    std::int64_t decide(bool ownWentBack, std::int64_t current) const;
    bool near(std::int64_t a, std::int64_t b) const;

    std::int64_t m_allowanceMs;
    // The agreed time minus the steady clock, while this device's wall clock is off.
    std::optional<std::int64_t> m_agreedFromSteadyMs;
    // This device's wall clock minus its steady clock at the last reading.
    std::int64_t m_wallFromSteadyMs = 0;
    std::map<std::string, Heard> m_peers;
};

}  // namespace ostrel
