#include "application/data/merge/clock_agreement.h"

#include <algorithm>
#include <vector>

namespace ostrel {

bool ClockAgreement::near(std::int64_t a, std::int64_t b) const {
    // Differences of clocks set decades apart stay far inside 64 bits.
    return (a > b ? a - b : b - a) <= m_allowanceMs;
}

bool ClockAgreement::note(const std::string& peer, Reading reading, Now now, bool ownWentBack) {
    m_wallFromSteadyMs = now.wallMs - now.steadyMs;
    m_peers[peer] = Heard{reading.offsetMs + m_wallFromSteadyMs, reading.peerWentBack, now.steadyMs};
    std::erase_if(m_peers, [&](const auto& entry) { return now.steadyMs - entry.second.atSteadyMs > kForgetAfterMs; });
    const std::int64_t current = correctionMs(now);
    const std::int64_t decided = decide(ownWentBack, current);
    if (near(decided, 0)) {
        // The wall clock is right: stamps follow it again.
        const bool changed = m_agreedFromSteadyMs && !near(current, 0);
        m_agreedFromSteadyMs.reset();
        return changed;
    }
    // Readings taken a few milliseconds apart move nothing: stamps are set right once.
    if (near(decided, current)) return false;
    m_agreedFromSteadyMs = decided + m_wallFromSteadyMs;
    return true;
}

std::int64_t ClockAgreement::correctionMs(Now now) const {
    return m_agreedFromSteadyMs ? *m_agreedFromSteadyMs - (now.wallMs - now.steadyMs) : 0;
}

std::optional<bool> ClockAgreement::peerDiffers(const std::string& peer) const {
    const auto it = m_peers.find(peer);
    if (it == m_peers.end()) return std::nullopt;
    const std::int64_t current = m_agreedFromSteadyMs ? *m_agreedFromSteadyMs - m_wallFromSteadyMs : 0;
    return !near(offsetOf(it->second), current);
}

std::int64_t ClockAgreement::decide(bool ownWentBack, std::int64_t current) const {
    // How many clocks (this device's own, uncorrected, among them) lie within the allowance
    // of a time.
    const auto support = [&](std::int64_t offset) {
        int count = near(offset, 0) ? 1 : 0;
        for (const auto& [id, heard] : m_peers) count += near(offsetOf(heard), offset) ? 1 : 0;
        return count;
    };
    // The peers' time most of them agree on; between equals, the one this device keeps.
    std::optional<std::int64_t> best;
    int bestSupport = 0;
    for (const auto& [id, heard] : m_peers) {
        const std::int64_t offset = offsetOf(heard);
        const int count = support(offset);
        const bool better = !best || count > bestSupport ||
                            (count == bestSupport && near(offset, current) && !near(*best, current));
        if (better) {
            best = offset;
            bestSupport = count;
        }
    }
    const int own = support(0);
    if (!best || near(*best, 0) || bestSupport < own) return 0;
    // The middle of the clocks that agree, so that one reading taken late moves nothing.
    std::vector<std::int64_t> agreeing;
    bool anyWentBack = false;
    for (const auto& [id, heard] : m_peers) {
        if (!near(offsetOf(heard), *best)) continue;
        agreeing.push_back(offsetOf(heard));
        anyWentBack = anyWentBack || heard.peerWentBack;
    }
    std::sort(agreeing.begin(), agreeing.end());
    const std::int64_t agreed = agreeing[agreeing.size() / 2];
    if (bestSupport > own) return agreed;
    // As many clocks on either side: what this device took once it keeps, then the device
    // whose clock went back yields, else the one ahead.
    if (current != 0 && near(agreed, current)) return current;
    if (ownWentBack) return agreed > 0 ? agreed : 0;
    if (anyWentBack) return 0;
    return agreed < 0 ? agreed : 0;
}

}  // namespace ostrel
