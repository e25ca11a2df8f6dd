#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace ostrel {

// The hybrid logical clock that stamps every change of this device. A stamp is the wall
// clock in milliseconds shifted left by 16 bits plus a counter in the low 16 bits, so stamps
// compare as plain integers. Every local change takes `now`, every stamp seen from a peer
// goes through `observe`, so a later edit on any device carries a larger stamp than
// everything that device has seen.
class Hlc {
public:
    using WallClock = std::function<std::int64_t()>;  // milliseconds since the epoch
    using Persist = std::function<void(std::int64_t)>;

    static constexpr int kCounterBits = 16;
    // The allowance: how far a peer's stamp may lead this device's clock and still be
    // followed, and how far apart two clocks may be before they count as differing. The
    // devices of one person keep network time, which holds hosts within seconds of each
    // other and is trusted to about five minutes (what time-checked logins tolerate); a
    // clock off by more than that is set right against the other devices (ClockAgreement),
    // never followed, so that no device's stamps run ahead of the time it was typed.
    static constexpr std::int64_t kMaxLeadMs = 5LL * 60 * 1000;

    // `last` is the largest stamp issued or observed before (0 for a new device); `persist`
    // is called with every new value of last and may be empty.
    Hlc(WallClock wallClock, std::int64_t last, Persist persist);

    // The next stamp for a local change: later than every stamp issued or observed, and at
    // least the wall clock. Saturates at the 64-bit maximum instead of wrapping.
    std::int64_t now();
    // Raises the clock to a stamp seen elsewhere. A stamp leading the wall clock by more than
    // kMaxLeadMs counts as the largest one allowed. The clock goes back only through
    // stepBackIfAhead, and a value not above last persists nothing.
    void observe(std::int64_t seen);
    // The largest stamp issued or observed so far.
    std::int64_t last() const { return m_last; }
    // This device's own clock ran ahead (last lies past what any device accepts now) and
    // has been set right: the clock goes back to the wall clock, so that what is stamped
    // from now on reaches the other devices. The caller stamps again what it stored with
    // the stamps given up. False (nothing changes) when last is within the allowance.
    bool stepBackIfAhead();
    // The largest stamp `observe` accepts at the current wall-clock time.
    std::int64_t observeLimit() const;

    // The largest stamp of that millisecond (times beyond what a stamp holds pinned to its
    // ends).
    static std::int64_t lastStampOf(std::int64_t ms);

    // The stored decimal text of last: 0 when absent or not a decimal 64-bit integer.
    static std::int64_t parseStored(const std::optional<std::string>& text);

private:
    void advanceTo(std::int64_t value);

    WallClock m_wallClock;
    std::int64_t m_last;
    Persist m_persist;
};

}  // namespace ostrel
