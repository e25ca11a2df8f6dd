/*
 * Checks a clock whose stamps hold milliseconds above a 16-bit counter in one 64-bit number. A rig
 * supplies a wall time the test can move and a starting stamp, and collects the values the clock
 * hands to its persist callback. Tables cover the edges of taking, observing and parsing stamps.
 * Other cases chain calls on one clock, so there each expectation rests on the calls before it.
 */
#include "application/data/merge/hlc.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// Adds the counter instead of masking it, so one above 0xFFFF carries into the milliseconds:
// stampAt(1'000, 65'536) equals stampAt(1'001).
constexpr std::int64_t stampAt(std::int64_t ms, std::int64_t counter = 0) {
    return (ms << 16) + counter;
}

// An Hlc over a wall clock the test sets, recording every persisted value.
struct ClockRig {
    // Both lambdas hold this, so a rig must stay where it was built: a copy's clock would still
    // read and fill the first rig.
    explicit ClockRig(std::int64_t wallMs, std::int64_t last = 0)
        : wall(wallMs),
          clock([this] { return wall; }, last,
                [this](std::int64_t value) { persisted.push_back(value); }) {}

    std::int64_t wall;
    std::vector<std::int64_t> persisted;
    // Declared last, so wall and persisted exist before the clock that reaches them is built.
    Hlc clock;
};

struct NowCase {
    const char* name;
    std::int64_t wall;
    std::int64_t last;
    std::int64_t expected;
};

TEST(HlcTest, NowIsLaterThanLastAndAtLeastTheWallClock) {
    // The wall clock's stamp is taken only when it lies above last; otherwise the result is last
    // plus one, so a wall of -5 with last 0 gives 1. kMax milliseconds would not survive the
    // shift, hence the cap at kMax >> 16.
    const NowCase cases[] = {
        {"first stamp", 1'000, 0, stampAt(1'000)},
        {"same millisecond", 1'000, stampAt(1'000, 4), stampAt(1'000, 5)},
        {"wall clock moved on", 2'000, stampAt(1'000, 9), stampAt(2'000)},
        {"wall clock set back", 900, stampAt(1'000, 5), stampAt(1'000, 6)},
        {"wall clock before the epoch", -5, 0, 1},
        {"wall clock beyond what a stamp holds", kMax, 0, stampAt(kMax >> 16)},
        {"last at the 64-bit maximum saturates", 1'000, kMax, kMax},
    };
    for (const NowCase& c : cases) {
        SCOPED_TRACE(c.name);
        ClockRig rig(c.wall, c.last);
        EXPECT_EQ(rig.clock.now(), c.expected);
        EXPECT_EQ(rig.clock.last(), c.expected);
        // One value is persisted per call, even for the saturated stamp that did not change.
        EXPECT_THAT(rig.persisted, ElementsAre(c.expected));
    }
}

TEST(HlcTest, MoreStampsThanTheCounterHoldsCarryIntoTheMilliseconds) {
    ClockRig rig(1'000);
    std::int64_t previous = 0;
    for (int i = 0; i < 70'000; ++i) {
        const std::int64_t stamp = rig.clock.now();
        ASSERT_GT(stamp, previous);
        previous = stamp;
    }
    // The first stamp has counter 0, so the 70,000th has 69,999, which is 65,536 + 4,463:
    // millisecond 1,001 with counter 4,463, while the wall still stands at 1,000.
    EXPECT_EQ(previous, stampAt(1'000, 69'999));
    EXPECT_EQ(previous >> 16, 1'001);
    EXPECT_EQ(rig.persisted.size(), 70'000U);
}

struct ObserveCase {
    const char* name;
    std::int64_t seen;
    std::int64_t expectedLast;
};

// The devices of one person keep network time: a peer's stamp is followed up to five
// minutes past this wall clock, never a day.
TEST(HlcTest, ObserveRaisesTheClockUpToFiveMinutesAheadOfTheWallClock) {
    constexpr std::int64_t wall = 1'000'000;
    constexpr std::int64_t last = stampAt(wall, 7);
    // The counter is full, so every stamp within that last millisecond is still followed, and
    // limit + 1 already belongs to the next one.
    constexpr std::int64_t limit = stampAt(wall + 5 * 60'000, 0xFFFF);
    const ObserveCase cases[] = {
        {"behind", stampAt(wall - 10), last},
        {"equal", last, last},
        {"ahead", stampAt(wall + 60'000, 3), stampAt(wall + 60'000, 3)},
        {"exactly the limit", limit, limit},
        {"just beyond the limit", limit + 1, limit},
        {"a day ahead", stampAt(wall + 24 * 3'600'000), limit},
        {"the 64-bit maximum", kMax, limit},
    };
    for (const ObserveCase& c : cases) {
        SCOPED_TRACE(c.name);
        ClockRig rig(wall, last);
        EXPECT_EQ(rig.clock.observeLimit(), limit);
        rig.clock.observe(c.seen);
        EXPECT_EQ(rig.clock.last(), c.expectedLast);
        if (c.expectedLast == last) {
            EXPECT_THAT(rig.persisted, IsEmpty());
        } else {
            EXPECT_THAT(rig.persisted, ElementsAre(c.expectedLast));
        }
    }
}

TEST(HlcTest, LocalStampsFollowAnObservedStampAndKeepIncreasing) {
    ClockRig rig(1'000);
    rig.clock.observe(stampAt(5'000, 2));
    EXPECT_EQ(rig.clock.now(), stampAt(5'000, 3));

    // A hostile stamp leaves room to advance instead of wrapping around.
    rig.clock.observe(kMax);
    const std::int64_t first = rig.clock.now();
    const std::int64_t second = rig.clock.now();
    // Observing kMax left last at stampAt(1'000 + kMaxLeadMs, 0xFFFF); one more carries into the
    // next millisecond with counter 0.
    EXPECT_EQ(first, stampAt(1'000 + Hlc::kMaxLeadMs + 1));
    EXPECT_EQ(second, first + 1);

    // As the wall clock moves on, the limit moves with it.
    rig.wall += Hlc::kMaxLeadMs;
    rig.clock.observe(kMax);
    EXPECT_EQ(rig.clock.last(), stampAt(1'000 + 2 * Hlc::kMaxLeadMs, 0xFFFF));
}

// A clock that ran more than the allowance ahead of the wall clock (its own, since set
// right) goes back to the wall clock once; one within the allowance stays.
TEST(HlcTest, StepsBackOnlyFromBeyondTheAllowance) {
    constexpr std::int64_t wall = 1'700'000'000'000;
    // The milliseconds decide: counter 5 on the allowance's last millisecond is not yet beyond it.
    ClockRig within(wall, stampAt(wall + Hlc::kMaxLeadMs, 5));
    EXPECT_FALSE(within.clock.stepBackIfAhead());
    EXPECT_THAT(within.persisted, IsEmpty());
    ClockRig ahead(wall, stampAt(wall + Hlc::kMaxLeadMs + 1));
    EXPECT_TRUE(ahead.clock.stepBackIfAhead());
    EXPECT_THAT(ahead.persisted, ElementsAre(stampAt(wall)));
    EXPECT_EQ(ahead.clock.now(), stampAt(wall, 1));
    EXPECT_FALSE(ahead.clock.stepBackIfAhead());
}

TEST(HlcTest, ParseStoredReadsDecimalTextAndFallsBackToZero) {
    // The whole text must be a decimal that fits 64 bits. Anything else gives 0, as an absent
    // value does, so a caller cannot tell these from a stored 0.
    const std::pair<std::optional<std::string>, std::int64_t> cases[] = {
        {std::nullopt, 0},
        {"", 0},
        {"0", 0},
        {"123456789012", 123'456'789'012},
        {"-42", -42},
        {"9223372036854775807", kMax},
        {"9223372036854775808", 0},
        {"12x", 0},
        {" 12", 0},
        {"+12", 0},
        {"1.5", 0},
        {"abc", 0},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text.value_or("(absent)"));
        EXPECT_EQ(Hlc::parseStored(text), expected);
    }
}

TEST(HlcTest, WorksWithoutAPersistCallback) {
    Hlc clock([] { return std::int64_t{3}; }, 0, nullptr);
    EXPECT_EQ(clock.now(), stampAt(3));
    clock.observe(stampAt(4));
    EXPECT_EQ(clock.last(), stampAt(4));
}

}  // namespace
}  // namespace ostrel
