// The app bar's sync control over a scripted sync engine: when it shows, what its tooltip
// says, and what a press does with and without a way to reach the other devices.
#include "application/features/vault/view/sync_button.h"
#include "application/services/sync_indicator.h"
#include "tests/support/qt/fake_clock.h"
#include "tests/support/qt/qt_app.h"
#include "application/shared/dialog_sheet.h"
#include "tests/support/qt/widget_driver.h"

#include <QPushButton>

#include <gtest/gtest.h>

namespace ostrel::sync_button_test {

using test::WidgetDriver;

class ScriptedSync final : public SyncIndicator {
public:
    SyncStatus status() const override { return current; }
    bool hasLinkedDevices() const override { return linked; }
    void setListener(std::function<void()> changed) override { listener = std::move(changed); }
    QCoro::Task<bool> reachable() override {
        ++asked;
        co_return on;
    }
    QCoro::Task<> syncNow() override {
        ++runs;
        co_return;
    }
    void set(SyncStatus status, bool paired) {
        current = status;
        linked = paired;
        if (listener) listener();
    }

    SyncStatus current;
    bool linked = false;
    bool on = true;
    int asked = 0;
    int runs = 0;
    std::function<void()> listener;
};

class SyncButtonTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::qtApp();
        WidgetDriver::show(window, QSize(400, 300));
        button = new SyncButton(sync, clock, [this](const QString& text) { snacks.push_back(text); }, window.content());
        button->move(10, 10);
    }

    // The question open in the window's sheet layer, or null.
    DialogSheet* openDialog() const { return qobject_cast<DialogSheet*>(window.topSheet()); }

    SheetHost window{new QWidget};
    std::shared_ptr<ScriptedSync> sync = std::make_shared<ScriptedSync>();
    std::shared_ptr<test::FakeClock> clock = std::make_shared<test::FakeClock>();
    SyncButton* button = nullptr;
    std::vector<QString> snacks;
};

// Hidden until there is a peer; a spinner that cannot be pressed while syncing; otherwise
// the age of the last sync.
TEST_F(SyncButtonTest, ShowsItselfOnceThereIsAPeerAndTellsTheAgeOfTheLastSync) {
    EXPECT_FALSE(button->isVisible());
    sync->set({}, true);
    EXPECT_TRUE(button->isVisible());
    EXPECT_EQ(button->toolTip(), SyncButton::kTapToSync);

    struct Case {
        SyncStatus status;
        bool paired;
        bool shown;
        bool enabled;
        QString tooltip;
    };
    const std::int64_t now = clock->nowMs();
    const Case cases[] = {
        {{}, false, false, false, {}},
        {{.connected = true}, false, true, true, SyncButton::kTapToSync},
        {{.lastSyncedMs = now - 5 * 60'000}, false, true, true, QStringLiteral("Synced 5m ago \u00b7 tap to sync now")},
        {{.lastSyncedMs = now + 60'000}, true, true, true, QStringLiteral("Synced just now \u00b7 tap to sync now")},
        {{.lastSyncedMs = now - 86'400'000}, true, true, true, QStringLiteral("Synced 1d ago \u00b7 tap to sync now")},
        {{.connected = true, .syncing = true}, true, true, false, SyncButton::kSyncing},
    };
    for (const Case& c : cases) {
        sync->set(c.status, c.paired);
        SCOPED_TRACE(c.tooltip.toStdString());
        EXPECT_EQ(button->isVisible(), c.shown);
        if (!c.shown) continue;
        EXPECT_EQ(button->isEnabled(), c.enabled);
        EXPECT_EQ(button->toolTip(), c.tooltip);
    }
}

// Reachable: one sync run and no dialog. Unreachable: the dialog; closing it with nothing
// turned on says so, and turning a way on meanwhile syncs.
TEST_F(SyncButtonTest, APressSyncsOrAsksForAWayToTheOtherDevices) {
    sync->set({.connected = true}, true);
    WidgetDriver::click(button);
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return sync->runs == 1; }));
    EXPECT_FALSE(openDialog());

    for (const bool turnedOn : {false, true}) {
        SCOPED_TRACE(turnedOn ? "turned on meanwhile" : "nothing turned on");
        sync->on = false;
        snacks.clear();
        const int runs = sync->runs;
        const int asked = sync->asked;
        WidgetDriver::click(button);
        DialogSheet* dialog = nullptr;
        ASSERT_TRUE(WidgetDriver::waitUntil([&] { return (dialog = openDialog()) != nullptr; }));
        EXPECT_EQ(dialog->title(), SyncButton::kFindTitle);
        EXPECT_EQ(sync->runs, runs);
        sync->on = turnedOn;
        WidgetDriver::click(WidgetDriver::button(dialog, SyncButton::kNotNow));
        ASSERT_TRUE(WidgetDriver::waitUntil([&] { return sync->asked == asked + 2; }));
        WidgetDriver::pump(std::chrono::milliseconds(10));
        EXPECT_EQ(sync->runs, runs + (turnedOn ? 1 : 0));
        EXPECT_EQ(snacks, turnedOn ? std::vector<QString>{} : std::vector<QString>{SyncButton::kNoWay});
    }
}

}  // namespace ostrel::sync_button_test
