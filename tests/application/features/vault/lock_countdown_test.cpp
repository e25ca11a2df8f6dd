/*
 * Checks the text that counts down to a lock, in two parts. The first feeds plain millisecond
 * counts to the formatter; the second builds a countdown on the container's deadline and clock,
 * then publishes one deadline after another and reads the text after each.
 */
#include "application/features/vault/view/lock_countdown.h"

#include "application/shell/lifecycle/lock_deadline.h"
#include "tests/application/shell/lifecycle/lifecycle_fixture.h"

namespace ostrel::countdown_test {

TEST(LockCountdownFormat, WholeSecondsAsMinutesAndTwoDigits) {
    // Part seconds are dropped and minutes do not roll over into hours: 3'725'000 ms is 3725 s, so
    // 62 minutes and 5 seconds. Longer times stay at the cap of 5999:59.
    const std::vector<std::pair<std::int64_t, const char*>> cases{
        {299'700, "4:59"},
        {400, "0:00"},
        {999, "0:00"},
        {60'000, "1:00"},
        {3'725'000, "62:05"},
        {359'999'000, "5999:59"},
        {359'999'999, "5999:59"},
        {400'000'000, "5999:59"},
    };
    for (const auto& [ms, text] : cases)
        EXPECT_EQ(LockCountdown::format(ms), QString::fromLatin1(text)) << ms;
}

class LockCountdownTest : public test::LifecycleFixture {};

TEST_F(LockCountdownTest, ShowsTheTimeLeftUntilAPublishedDeadline) {
    LockCountdown countdown(container.read(lockDeadlineProvider), container.read(clockProvider));
    auto deadline = container.read(lockDeadlineProvider);
    // The offset is the time left, to the millisecond, as the clock is not moved during the test.
    const auto at = [this](std::int64_t offsetMs) {
        return QDateTime::fromMSecsSinceEpoch(clock.nowMs() + offsetMs);
    };

    EXPECT_EQ(countdown.text(), std::nullopt);  // nothing armed
    deadline->set(at(299'700));
    EXPECT_EQ(countdown.text(), QStringLiteral("4:59"));
    deadline->set(at(999));
    EXPECT_EQ(countdown.text(), QStringLiteral("0:00"));  // the last second
    deadline->set(at(-1));
    EXPECT_EQ(countdown.text(), std::nullopt);  // passed
    deadline->set(std::nullopt);
    EXPECT_EQ(countdown.text(), std::nullopt);
}

}  // namespace ostrel::countdown_test
