/*
 * Checks how history events are worded and how the screen that lists them moves between its
 * states. The text tests pass a fixed `now` to free functions, so the expected strings do not
 * depend on when the test runs. The screen test supplies a reader coroutine and a fake clock, then
 * changes the local `next` between reads to steer the outcome. It waits for each outcome before
 * the next change, because the reader sees the test's locals by reference.
 */
#include "application/features/history/view/history_screen.h"

#include "application/core/clock.h"
#include "tests/support/qt/fake_clock.h"
#include "tests/support/qt/qt_app.h"
#include "tests/support/qt/run_task.h"
#include "tests/support/qt/widget_driver.h"

#include <QTest>

#include <gtest/gtest.h>

#include <stdexcept>

namespace ostrel {
namespace {

constexpr std::int64_t kMinute = 60'000;
constexpr std::int64_t kHour = 60 * kMinute;
constexpr std::int64_t kDay = 24 * kHour;

TEST(HistoryTexts, RelativeTimeAtEachStep) {
    const QDateTime now(QDate(2025, 3, 20), QTime(12, 0), Qt::LocalTime);
    const std::int64_t t = now.toMSecsSinceEpoch();
    // The pairs sit on both sides of the steps: 59 999 ms is still "just now" and 60 000 ms is "1m
    // ago". Past a week the text becomes a date: 7 days 12 hours before noon on 20 March is the
    // midnight that begins 13 March.
    const std::vector<std::pair<std::int64_t, QString>> cases = {
        {t - 5'000, "just now"},
        {t + 90'000, "just now"},  // a peer's clock a little fast
        {t - kMinute + 1, "just now"},
        {t - kMinute, "1m ago"},
        {t - 59 * kMinute, "59m ago"},
        {t - 60 * kMinute, "1h ago"},
        {t - 23 * kHour - 59 * kMinute, "23h ago"},
        {t - kDay, "1d ago"},
        {t - 6 * kDay - 23 * kHour, "6d ago"},
        {t - 7 * kDay - 12 * kHour, "2025-03-13"},
        {QDateTime(QDate(2024, 11, 5), QTime(9, 30), Qt::LocalTime).toMSecsSinceEpoch(), "2024-11-05"},
    };
    for (const auto& [at, expected] : cases) {
        EXPECT_EQ(relativeTime(at, now), expected) << (t - at) << " ms before";
    }
}

TEST(HistoryTexts, TitleAndSubtitleByKindPeerDetailTransportAndOutcome) {
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(1'000 * kDay);
    const std::int64_t anHourAgo = now.toMSecsSinceEpoch() - kHour;
    struct Case {
        HistoryEvent event;
        QString title;
        QString subtitle;
    };
    // An empty peer name reads as "another device" and an empty detail as "items". In the subtitle
    // an empty transport is left out together with its separator, and a failure comes first.
    const std::vector<Case> cases = {
        {{.kind = HistoryKind::linked, .at = anHourAgo, .peerName = "Laptop", .transport = "Wi-Fi"},
         "Linked Laptop", "over Wi-Fi · 1h ago"},
        {{.kind = HistoryKind::synced, .at = anHourAgo}, "Synced with another device", "1h ago"},
        {{.kind = HistoryKind::shared, .at = anHourAgo, .peerName = "Phone", .transport = "Bluetooth", .detail = "3 items"},
         "Shared 3 items to Phone", "over Bluetooth · 1h ago"},
        {{.kind = HistoryKind::received, .at = anHourAgo}, "Received items from another device", "1h ago"},
        {{.kind = HistoryKind::synced, .at = anHourAgo, .ok = false, .peerName = "Laptop", .transport = "Wi-Fi"},
         "Synced with Laptop", "Failed · over Wi-Fi · 1h ago"},
        {{.kind = HistoryKind::received, .at = anHourAgo, .ok = false}, "Received items from another device",
         "Failed · 1h ago"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(historyTitle(c.event), c.title);
        EXPECT_EQ(historySubtitle(c.event, now), c.subtitle);
    }
}

// The page shows loading, then the rows, the empty text or the failure; F5 reads again.
TEST(HistoryScreen, ShowsEachStateAndRefreshesOnF5) {
    test::qtApp();
    auto clock = std::make_shared<test::FakeClock>();
    clock->set(500 * kDay);
    int reads = 0;
    // Two kinds of nothing: an empty vector is a successful read without events, while an empty
    // optional makes the reader throw.
    std::optional<std::vector<HistoryEvent>> next = std::vector<HistoryEvent>{};
    HistoryScreen screen(
        [&]() -> QCoro::Task<std::vector<HistoryEvent>> {
            ++reads;
            if (!next) throw std::runtime_error("unreadable");
            co_return *next;
        },
        clock);
    screen.show();
    EXPECT_TRUE(test::WidgetDriver::waitUntil([&] { return screen.page() == HistoryScreen::Page::Message; }));
    EXPECT_EQ(screen.message(), HistoryScreen::kNothingYet);

    next.reset();
    QTest::keyClick(&screen, Qt::Key_F5);
    // Waits on the message and not on the page, since the page was already Message before F5.
    EXPECT_TRUE(test::WidgetDriver::waitUntil([&] { return screen.message() == HistoryScreen::kCouldNotRead; }));

    next = std::vector<HistoryEvent>{
        {.kind = HistoryKind::synced, .at = 500 * kDay - 2 * kMinute, .peerName = "Laptop"},
        {.kind = HistoryKind::linked, .at = 500 * kDay - 3 * kDay, .ok = false},
    };
    test::runTask(screen.refresh());
    EXPECT_EQ(screen.page(), HistoryScreen::Page::List);
    const std::vector<std::pair<QString, QString>> rows = {{"Synced with Laptop", "2m ago"},
                                                           {"Linked another device", "Failed · 3d ago"}};
    EXPECT_EQ(screen.rows(), rows);
    // One read came from showing the screen, one from F5 and one from refresh(). The failed read
    // counts too, because the reader counts before it throws.
    EXPECT_EQ(reads, 3);
}

}  // namespace
}  // namespace ostrel
