/*
 * Issues and follows the stamps of a hybrid clock. Each change of the last stamp goes through
 * advanceTo, which sets it and then hands it to the persist callback, if there is one. now and
 * observe never lower it; stepBackIfAhead can. Nothing here locks, so callers must not use one
 * clock from several threads at once.
 */
#include "application/data/merge/hlc.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <utility>

namespace ostrel {

namespace {

constexpr std::int64_t kMaxStamp = std::numeric_limits<std::int64_t>::max();
// The largest millisecond count whose stamp still fits.
constexpr std::int64_t kMaxMs = kMaxStamp >> Hlc::kCounterBits;
constexpr std::int64_t kCounterMask = (std::int64_t{1} << Hlc::kCounterBits) - 1;

// Wall-clock times outside what a stamp can hold are pinned to its ends, so no shift
// overflows whatever the clock says.
std::int64_t boundedMs(std::int64_t ms) {
    return std::clamp<std::int64_t>(ms, 0, kMaxMs);
}

}  // namespace

Hlc::Hlc(WallClock wallClock, std::int64_t last, Persist persist)
    : m_wallClock(std::move(wallClock)), m_last(last), m_persist(std::move(persist)) {}

std::int64_t Hlc::now() {
    const std::int64_t candidate = boundedMs(m_wallClock()) << kCounterBits;
    // The maximum is tested first because adding 1 to it would be signed overflow, which is
    // undefined.
    const std::int64_t next = m_last == kMaxStamp ? kMaxStamp : m_last + 1;
    // At 1000 ms the candidate is 65536000; if last is already 65536005 the result is 65536006, so
    // order holds while the clock stalls or goes back.
    advanceTo(std::max(candidate, next));
    return m_last;
}

void Hlc::observe(std::int64_t seen) {
    const std::int64_t accepted = std::min(seen, observeLimit());
    if (accepted > m_last) advanceTo(accepted);
}

std::int64_t Hlc::observeLimit() const {
    return lastStampOf(std::min(boundedMs(m_wallClock()) + kMaxLeadMs, kMaxMs));
}

std::int64_t Hlc::lastStampOf(std::int64_t ms) { return (boundedMs(ms) << kCounterBits) | kCounterMask; }

bool Hlc::stepBackIfAhead() {
    if (m_last <= observeLimit()) return false;
    advanceTo(boundedMs(m_wallClock()) << kCounterBits);
    return true;
}

std::int64_t Hlc::parseStored(const std::optional<std::string>& text) {
    if (!text || text->empty()) return 0;
    std::int64_t value = 0;
    const char* end = text->data() + text->size();
    const auto [stop, error] = std::from_chars(text->data(), end, value);
    // Leftover characters void the whole text: "12x" gives 0, not 12.
    return error == std::errc() && stop == end ? value : 0;
}

void Hlc::advanceTo(std::int64_t value) {
    m_last = value;
    if (m_persist) m_persist(m_last);
}

}  // namespace ostrel
