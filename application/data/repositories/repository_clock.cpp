#include "application/data/repositories/repository_clock.h"

#include <array>
#include <charconv>
#include <chrono>
#include <string>

namespace ostrel {

namespace {

// The year 3085 in milliseconds since the epoch; stamps reach far beyond it.
constexpr std::int64_t kLatestTimeMs = std::int64_t{1} << 45;

// "first last at" as three decimal 64-bit integers, the first not above the last and the
// time within what a clock reads.
std::optional<std::array<std::int64_t, 3>> parseTyped(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::array<std::int64_t, 3> values{};
    const char* at = text->data();
    const char* end = text->data() + text->size();
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) {
            if (at == end || *at != ' ') return std::nullopt;
            ++at;
        }
        const auto [stop, error] = std::from_chars(at, end, values[i]);
        if (error != std::errc()) return std::nullopt;
        at = stop;
    }
    if (at != end || values[0] > values[1] || values[2] < 0 || values[2] > kLatestTimeMs) return std::nullopt;
    return values;
}

}  // namespace

Hlc& RepositoryClock::hlc() {
    if (!m_hlc) {
        const std::int64_t last = Hlc::parseStored(m_dao.readSetting(kSetting));
        // Stamps follow the time the devices agree on, not a wall clock found off.
        m_hlc.emplace([this] { return agreedNow(); }, last, [this](std::int64_t value) { m_unsaved = value; });
        if (const auto typed = parseTyped(m_dao.readSetting(kTypedSetting))) {
            m_typed = Typed{(*typed)[0], (*typed)[1], (*typed)[2]};
        }
    }
    return *m_hlc;
}

void RepositoryClock::persist() {
    if (m_unsaved) m_dao.writeSetting(kSetting, std::to_string(*m_unsaved));
    if (m_typedUnsaved) m_dao.writeSetting(kTypedSetting, *m_typedUnsaved);
    m_unsaved.reset();
    m_typedUnsaved.reset();
}

std::int64_t RepositoryClock::order() {
    m_changeOwed = true;
    const std::int64_t stamp = hlc().now();
    noteTyped(stamp);
    return stamp;
}

void RepositoryClock::noteTyped(std::int64_t stamp) {
    const std::int64_t at = agreedNow();
    // A clock set back since the last change: what was typed before it was typed under the
    // clock as it read then, and is not moved with what is typed under this one.
    if (!m_typed || at + Hlc::kMaxLeadMs < m_typed->atMs) {
        setTyped(Typed{stamp, stamp, at});
        return;
    }
    setTyped(Typed{std::min(m_typed->from, stamp), std::max(m_typed->to, stamp), at});
}

void RepositoryClock::setTyped(std::optional<Typed> typed) {
    if (!typed && !m_typed) return;
    m_typed = typed;
    m_typedUnsaved = typed ? std::to_string(typed->from) + ' ' + std::to_string(typed->to) + ' ' +
                                 std::to_string(typed->atMs)
                           : std::string();
}

std::int64_t RepositoryClock::steadyNow() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::int64_t RepositoryClock::agreedNow() { return m_wallClock() + correctionMs(); }

void RepositoryClock::notePeerClock(const std::string& peer, std::int64_t peerTimeMs,
                                    std::optional<std::int64_t> peerStamp, std::int64_t ownWallMs) {
    const std::int64_t allowance = Hlc::kMaxLeadMs;
    // No device's clock reads before 1970 or past the year 3085: such a reading is broken
    // (or hostile) and would overflow the arithmetic below.
    if (peerTimeMs < 0 || peerTimeMs > kLatestTimeMs || ownWallMs < 0 || ownWallMs > kLatestTimeMs) return;
    const Hlc& clock = hlc();
    const std::int64_t before = correctionMs();
    // A clock that went back leaves stamps past it: those it gave or followed before.
    const ClockAgreement::Reading reading{
        .offsetMs = peerTimeMs - ownWallMs,
        .peerWentBack = peerStamp && (*peerStamp >> Hlc::kCounterBits) > peerTimeMs + allowance};
    const bool ownWentBack = (clock.last() >> Hlc::kCounterBits) > ownWallMs + before + allowance;
    // The steady clock as it stood at ownWallMs (the reading may be a round trip's middle).
    const std::int64_t steadyMs = steadyNow() - (m_wallClock() - ownWallMs);
    if (!m_agreement.note(peer, reading, {ownWallMs, steadyMs}, ownWentBack)) {
        // Two clocks agree: what was typed here so far was typed under a right one.
        if (m_agreement.peerDiffers(peer) == false && !m_wrongClock && m_typed) {
            setTyped(std::nullopt);
            persist();
        }
        return;
    }
    const std::int64_t after = correctionMs();
    if (after < before - allowance) {
        // It ran ahead: the stamps it gave lie past the agreed time, and move back.
        const std::int64_t earlier = m_wrongClock && m_wrongClock->shiftMs < 0 ? m_wrongClock->shiftMs : 0;
        m_wrongClock = WrongClock{.shiftMs = earlier + after - before};
    } else if (after > allowance && before >= -allowance && before <= allowance && m_typed) {
        // It ran behind: what was typed since it last agreed moves forward. A correction
        // given up (the wall clock was set right meanwhile) leaves the stamps as they are:
        // they followed the agreed time.
        m_wrongClock = WrongClock{
            .shiftMs = after, .typedFrom = m_typed->from, .typedTo = m_typed->to, .typedAtMs = m_typed->atMs};
        setTyped(std::nullopt);
        persist();
    }
}

void RepositoryClock::wrongClockSettled(const WrongClock& settled) {
    if (m_wrongClock == settled) m_wrongClock.reset();
}

std::int64_t RepositoryClock::nextStamp() {
    const std::int64_t stamp = order();
    persist();
    return stamp;
}

std::int64_t RepositoryClock::current() { return hlc().last(); }

void RepositoryClock::observe(std::int64_t remote) {
    hlc().observe(remote);
    persist();
}

void RepositoryClock::observePending(std::int64_t remote) { hlc().observe(remote); }

std::int64_t RepositoryClock::observeLimit() { return hlc().observeLimit(); }

bool RepositoryClock::stepBackIfAhead() {
    if (!hlc().stepBackIfAhead()) return false;
    persist();
    return true;
}

void RepositoryClock::commit(const std::function<void()>& body, OstrelDatabase::Durability durability) {
    const PendingCommit pending = beginCommit();
    m_db.transaction(
        [&] {
            writeCommit(pending);
            body();
        },
        durability);
    settleCommit(pending);
}

void RepositoryClock::writeCommit(const PendingCommit& pending) {
    if (pending.unsaved) m_dao.writeSetting(kSetting, std::to_string(*pending.unsaved));
    if (pending.typedUnsaved) m_dao.writeSetting(kTypedSetting, *pending.typedUnsaved);
}

void RepositoryClock::settleCommit(const PendingCommit& pending) {
    // A stamp taken while the transaction ran is still to be written.
    if (m_unsaved == pending.unsaved) m_unsaved.reset();
    if (m_typedUnsaved == pending.typedUnsaved) m_typedUnsaved.reset();
    changeStored();
}

void RepositoryClock::changeStored() {
    if (!m_changeOwed) return;
    m_changeOwed = false;
    signalChange();
}

std::uint64_t RepositoryClock::setOnChange(ChangeHook hook) {
    m_onChange = std::move(hook);
    return ++m_onChangeToken;
}

void RepositoryClock::clearOnChange(std::uint64_t token) {
    if (token == m_onChangeToken) m_onChange = nullptr;
}

}  // namespace ostrel
