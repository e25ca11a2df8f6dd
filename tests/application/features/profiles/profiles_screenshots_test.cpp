// The profile strip, sheets and the connection history as a person sees them, in both
// themes: every text readable, and pictures saved when OSTREL_SCREENSHOTS names a folder.

#include "application/app/providers/profiles_providers.h"
#include "application/core/async/detach.h"
#include "application/core/clock.h"
#include "application/core/provider_container.h"
#include "application/features/history/view/history_screen.h"
#include "application/features/profiles/controller/profile_drops.h"
#include "application/features/profiles/controller/profile_lists.h"
#include "application/features/profiles/controller/profile_tab_state.h"
#include "application/features/profiles/controller/profiles_manager.h"
#include "application/features/profiles/view/access_sheets.h"
#include "application/features/profiles/view/profile_sheets.h"
#include "application/features/profiles/view/profile_tabs_bar.h"
#include "application/shared/profile_widgets.h"
#include "application/shared/sheet_host.h"
#include "tests/application/features/profiles/fake_profiles.h"
#include "tests/application/features/support/themes.h"
#include "tests/support/qt/fake_timers.h"
#include "tests/support/qt/qt_app.h"
#include "tests/support/qt/widget_driver.h"

#include <QLineEdit>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;

const LookFor kPage{.backdrop = false};

// Answers both lists straight from its two vectors. Each call copies what they hold at that
// moment, so the test fills them before it opens the sheet.
class FixedLists : public ItemAccessLists {
public:
    LoadedList<Profile> profiles() override { return {false, std::nullopt, all}; }
    LoadedList<Profile> access() override { return {false, std::nullopt, granted}; }
    std::vector<Profile> all;
    std::vector<Profile> granted;
};

// kMaster and kWork set no colorId while kKid and kGran do, so the pictures cover profiles with
// and without a colour of their own.
const Profile kMaster{.id = "m", .name = "Master", .iconId = "shield", .isMaster = true};
const Profile kKid{.id = "kid", .name = "Kid", .iconId = "rocket", .colorId = "#FFFFC107"};
const Profile kGran{.id = "gran", .name = "Gran", .iconId = "plant", .colorId = "#FF2E7D32"};
const Profile kWork{.id = "work", .name = "Work", .iconId = "work"};

// Builds a tab strip at the foot of a page inside a SheetHost, so the sheets open over the same
// window as the strip. Members are destroyed in reverse order: host goes first, before the
// manager, services, clock and container that the bar's inputs were made from. Keep host declared
// last and container first.
class ProfilesScreenshots : public ::testing::Test {
protected:
    ProfilesScreenshots() {
        // A QWidget can't be made before the application object exists, so this comes ahead of
        // content.
        qtApp();
        content = new QWidget;
        auto* layout = new QVBoxLayout(content);
        // The stretch takes the spare height above the bar and so pushes the strip to the bottom
        // of the page.
        layout->addStretch(1);
        ProfileTabsBar::Inputs inputs;
        inputs.active = new HolderWatch<ActiveProfileTab>(container, activeProfileTabProvider);
        inputs.drag = new HolderWatch<TabDragNotifier>(container, tabDragProvider);
        // The drops read the same tabDragProvider from the same container as the drag watch above,
        // so a drag seen by the bar and one seen by the drop handling are one state.
        inputs.drops = std::make_shared<ProfileDrops>(services, container.read(tabDragProvider));
        inputs.manager = manager;
        inputs.timers = std::make_shared<FakeTimers>(clock);
        inputs.questions = [] { return std::make_shared<FakeDropQuestions>(); };
        bar = new ProfileTabsBar(std::move(inputs));
        bar->setProfiles({kKid, kGran, kWork});
        layout->addWidget(bar);
        host = std::make_unique<SheetHost>(content);
        WidgetDriver::show(*host, QSize(560, 820));
    }
    // A destructor's body runs before its members are destroyed, so the active tab is cleared
    // while the container, the bar and the host all still exist.
    ~ProfilesScreenshots() override { container.read(activeProfileTabProvider)->set(std::nullopt); }

    // Runs the event loop for 50 ms first, so that layout and repaints still queued by the last
    // change are done before the page is judged.
    void look(const QString& name) {
        WidgetDriver::pump(50ms);
        lookInBothThemes(*host, name, kPage);
    }

    ProviderContainer container;
    FakeClock clock;
    std::shared_ptr<FakeProfilesServices> services = std::make_shared<FakeProfilesServices>();
    std::shared_ptr<ProfilesManager> manager = std::make_shared<ProfilesManager>(services);
    QWidget* content = nullptr;
    ProfileTabsBar* bar = nullptr;
    std::unique_ptr<SheetHost> host;
};

TEST_F(ProfilesScreenshots, TabStripAndSheets) {
    container.read(activeProfileTabProvider)->set("gran");
    look("profile-tabs");
    // With three tabs in a 560-pixel window, each tab's width must lie between 76 and 140
    // inclusive, the active one as well as the others.
    for (ProfileTab* tab : bar->tabs()) {
        EXPECT_GE(tab->width(), 76);
        EXPECT_LE(tab->width(), 140);
    }

    // Detached rather than run to its end, because the test has to go on while the sheet is up.
    // The sheet may appear some loop turns later, hence the wait before topSheet() is used.
    detach(content, showCreateProfileSheet(content, manager));
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return host->topSheet() != nullptr; }));
    auto* create = qobject_cast<CreateProfileSheet*>(host->topSheet());
    ASSERT_NE(create, nullptr);
    create->nameField()->setText("Kid");
    create->iconPicker()->choose("rocket");
    look("profile-create-sheet");
    host->topSheet()->dismiss();
    WidgetDriver::pump(20ms);

    detach(content, showEditProfileSheet(content, manager, kGran));
    // Waits for the type and not just for any sheet, so a create sheet still on its way out can't
    // be taken for the edit sheet.
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return qobject_cast<EditProfileSheet*>(host->topSheet()) != nullptr; }));
    look("profile-edit-sheet");
    host->topSheet()->dismiss();
    WidgetDriver::pump(20ms);

    auto* lists = new FixedLists;
    lists->all = {kMaster, kKid, kGran, kWork};
    // One of the four profiles has been granted the item, so the picture shows rows with and
    // without access side by side.
    lists->granted = {kGran};
    detach(content, showItemAccessSheet(content, manager, lists, "Passport", "n1"));
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return qobject_cast<ItemAccessSheet*>(host->topSheet()) != nullptr; }));
    look("profile-access-sheet");
    host->topSheet()->dismiss();
}

TEST(HistoryScreenshots, EventsInBothThemes) {
    qtApp();
    auto clock = std::make_shared<FakeClock>();
    const std::int64_t now = clock->nowMs();
    // Times count back from the fake clock's now: 2 minutes, 3 hours, 2 days and 30 days. The last
    // needs the LL, since 30 * 86,400,000 is 2,592,000,000, past the 2,147,483,647 a 32-bit int
    // can hold. The received event has ok set to false and no peer name, and the linked one has no
    // transport, so incomplete rows are pictured too.
    std::vector<HistoryEvent> events = {
        {.kind = HistoryKind::shared, .at = now - 120'000, .peerName = "Phone", .transport = "Wi-Fi",
         .detail = "3 items"},
        {.kind = HistoryKind::synced, .at = now - 3 * 3'600'000, .peerName = "Laptop", .transport = "Wi-Fi"},
        {.kind = HistoryKind::received, .at = now - 2 * 86'400'000, .ok = false, .transport = "Bluetooth"},
        {.kind = HistoryKind::linked, .at = now - 30LL * 86'400'000, .peerName = "Laptop"},
    };
    // The events are captured by copy. A coroutine lambda reads its captures from the lambda
    // object, not from the coroutine's frame, so that object has to live until the load has
    // finished.
    HistoryScreen screen([events]() -> QCoro::Task<std::vector<HistoryEvent>> { co_return events; }, clock);
    WidgetDriver::show(screen, QSize(480, 640));
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return screen.page() == HistoryScreen::Page::List; }));
    WidgetDriver::pump(50ms);
    lookInBothThemes(screen, "connection-history", kPage);
}

}  // namespace
}  // namespace ostrel::test
