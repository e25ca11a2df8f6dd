#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "application/data/merge/clock_agreement.h"
#include "application/data/merge/hlc.h"

namespace ostrel::test {
namespace {

constexpr std::int64_t kHour = 3'600'000;
constexpr std::int64_t kNow = 1'800'000'000'000;
// A clock set to the year 2100.
constexpr std::int64_t kCentury = 4'102'444'800'000 - kNow;

struct Heard {
    std::int64_t offsetMs;
    bool wentBack = false;
};

// Which correction a device takes once it has heard these peers, one after the other.
TEST(ClockAgreementTest, ADeviceTakesTheTimeMostClocksAgreeOn) {
    struct Case {
        const char* what;
        std::vector<Heard> peers;
        bool ownWentBack;
        std::int64_t correction;
    };
    const std::vector<Case> cases{
        {"two peers a day behind this one", {{-25 * kHour}, {-25 * kHour}}, false, -25 * kHour},
        {"two peers a day ahead of this one", {{24 * kHour}, {24 * kHour}}, true, 24 * kHour},
        {"one peer ahead, one agreeing", {{25 * kHour}, {1000}}, false, 0},
        {"peers within the allowance", {{Hlc::kMaxLeadMs}, {-Hlc::kMaxLeadMs}}, false, 0},
        {"a year-2100 peer against two agreeing", {{kCentury}, {0}, {0}}, false, 0},
        {"this one ahead, a year-2100 peer beside", {{-25 * kHour}, {kCentury}, {-25 * kHour}}, false, -25 * kHour},
        // Between two devices alone: the one ahead yields, unless the other's clock went back.
        {"alone with a peer behind", {{-25 * kHour}}, false, -25 * kHour},
        {"alone with a peer ahead", {{25 * kHour}}, false, 0},
        {"alone, this clock went back", {{24 * kHour}}, true, 24 * kHour},
        {"alone with a peer whose clock went back", {{-24 * kHour, true}}, false, 0},
        {"alone with a year-2100 peer", {{kCentury}}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClockAgreement agreement(Hlc::kMaxLeadMs);
        for (std::size_t i = 0; i < c.peers.size(); ++i) {
            agreement.note("peer " + std::to_string(i), {c.peers[i].offsetMs, c.peers[i].wentBack}, {kNow, kNow},
                           c.ownWentBack);
        }
        EXPECT_EQ(agreement.correctionMs({kNow, kNow}), c.correction);
    }
}

// A correction taken stays while the readings agree with it, readings a little apart move
// nothing, and once the wall clock is set right, or every peer's reading is old, the device
// goes back to its own clock.
TEST(ClockAgreementTest, ACorrectionStaysWhileTheReadingsHoldAndGoesWithThem) {
    ClockAgreement agreement(Hlc::kMaxLeadMs);
    // Wall and steady clocks running together, `ms` on.
    const auto at = [](std::int64_t ms) { return ClockAgreement::Now{kNow + ms, ms}; };
    EXPECT_TRUE(agreement.note("a", {-25 * kHour}, at(0), false));
    EXPECT_FALSE(agreement.note("b", {-25 * kHour + 40}, at(0), false));
    EXPECT_FALSE(agreement.note("a", {-25 * kHour - 30}, at(1000), false));
    EXPECT_EQ(agreement.correctionMs(at(1000)), -25 * kHour);
    EXPECT_EQ(agreement.peerDiffers("b"), false);
    EXPECT_FALSE(agreement.peerDiffers("c").has_value());
    // The wall clock set right: the agreed time runs on, and the peers' readings agree.
    EXPECT_EQ(agreement.correctionMs({kNow - 25 * kHour + 2000, 2000}), 0);
    EXPECT_FALSE(agreement.note("a", {0}, {kNow - 25 * kHour + 2000, 2000}, false));
    EXPECT_EQ(agreement.peerDiffers("b"), false);
    // The wall clock 25 hours ahead of both peers again.
    EXPECT_TRUE(agreement.note("a", {-25 * kHour}, at(2000), false));
    // Readings older than an hour count no more.
    EXPECT_TRUE(agreement.note("c", {0}, at(4000 + ClockAgreement::kForgetAfterMs + 1), false));
    EXPECT_EQ(agreement.correctionMs(at(4000 + ClockAgreement::kForgetAfterMs + 1)), 0);
    EXPECT_EQ(agreement.peerDiffers("c"), false);
    EXPECT_FALSE(agreement.peerDiffers("a").has_value());
}

// Readings taken while this device's clock was right tell, once its wall clock is set a day
// back, that it is now behind: the first peer that links again confirms it.
TEST(ClockAgreementTest, ReadingsTakenBeforeTheWallClockWasSetOffStillCount) {
    ClockAgreement agreement(Hlc::kMaxLeadMs);
    for (const char* peer : {"a", "b", "c"}) agreement.note(peer, {0}, {kNow, 0}, false);
    const std::int64_t later = 60'000;
    EXPECT_TRUE(agreement.note("a", {24 * kHour}, {kNow + later - 24 * kHour, later}, false));
    EXPECT_EQ(agreement.correctionMs({kNow + later - 24 * kHour, later}), 24 * kHour);
    EXPECT_EQ(agreement.peerDiffers("b"), false);
}

}  // namespace
}  // namespace ostrel::test
