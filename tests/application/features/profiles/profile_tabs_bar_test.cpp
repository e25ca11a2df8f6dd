/*
 * Tests the bar of profile tabs: dragging rows over it, its menu, and deleting a profile. The bar
 * is built on provider holders for the active tab and the running drag, and the tests change and
 * read these same holders. Drag events are sent straight to a tab, and a fake clock moves the
 * hover delay forward without real waiting. Drops and deletions run asynchronously into the fake
 * repository, so the tests wait for a message or a change of tab before comparing calls.
 */
#include "application/features/profiles/view/profile_tabs_bar.h"

#include "application/app/providers/profiles_providers.h"
#include "application/core/provider_container.h"
#include "application/features/profiles/controller/profile_drops.h"
#include "application/features/profiles/controller/profile_tab_state.h"
#include "application/features/profiles/controller/profiles_manager.h"
#include "application/features/vault/view/vault_tree_model.h"
#include "application/shared/confirm_dialog.h"
#include "application/shared/sheet_host.h"
#include "tests/application/features/profiles/fake_profiles.h"
#include "tests/support/qt/fake_timers.h"
#include "tests/support/qt/qt_app.h"
#include "tests/support/qt/widget_driver.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QMenu>
#include <QPushButton>

#include <gtest/gtest.h>

namespace ostrel {
namespace {

using test::WidgetDriver;
using namespace std::chrono_literals;

class TabsBarTest : public ::testing::Test {
protected:
    // The application must exist before any widget is made. Both holders are put in a known state,
    // own vault active and no drag running, before the bar starts to watch them.
    TabsBarTest() {
        test::qtApp();
        active = container.read(activeProfileTabProvider);
        drag = container.read(tabDragProvider);
        active->set(std::nullopt);
        drag->end();
        ProfileTabsBar::Inputs inputs;
        inputs.active = new HolderWatch<ActiveProfileTab>(container, activeProfileTabProvider);
        inputs.drag = new HolderWatch<TabDragNotifier>(container, tabDragProvider);
        // Uses the same notifier that the bar watches, so a drop handled here also ends the drag
        // that the tabs see.
        inputs.drops = std::make_shared<ProfileDrops>(services, drag);
        inputs.manager = std::make_shared<ProfilesManager>(services);
        inputs.timers = timers;
        inputs.questions = [this] { return questions; };
        bar = new ProfileTabsBar(std::move(inputs));
        // The own vault is not passed in. The bar adds that tab itself, which makes three tabs for
        // two profiles.
        bar->setProfiles({Profile{.id = "kid", .name = "Kid", .iconId = "star"},
                          Profile{.id = "gran", .name = "Gran", .iconId = "unicorn", .colorId = "#FF3366AA"}});
        // Its questions open in the window's sheet layer.
        window = std::make_unique<SheetHost>(bar);
        WidgetDriver::show(*window, QSize(520, 240));
    }

    // Sends a drag event of a row of node n1 to the tab.
    void dragEvent(QEvent::Type type, ProfileTab& tab) {
        TreeRow row;
        row.ref.id = "n1";
        // The row's origin is copied from the running drag. It is empty both for the own vault and
        // when there is no drag, so tests call drag->begin() before sending events.
        TreeRowMime mime(row, drag->state() ? drag->state()->source : std::nullopt);
        const QPointF at = QRectF(tab.rect()).center();
        if (type == QEvent::DragEnter) {
            QDragEnterEvent event(at.toPoint(), Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
            // sendEvent delivers at once and returns after the tab has handled the event, so the
            // event and its mime data can live on the stack.
            QApplication::sendEvent(&tab, &event);
        } else if (type == QEvent::DragMove) {
            QDragMoveEvent event(at.toPoint(), Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(&tab, &event);
        } else if (type == QEvent::DragLeave) {
            QDragLeaveEvent event;
            QApplication::sendEvent(&tab, &event);
        } else {
            // Any type other than enter, move and leave is sent as a drop.
            QDropEvent event(at, Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(&tab, &event);
        }
    }

    ProviderContainer container;
    std::shared_ptr<ActiveProfileTab> active;
    std::shared_ptr<TabDragNotifier> drag;
    std::shared_ptr<test::FakeProfilesServices> services = std::make_shared<test::FakeProfilesServices>();
    // Has to be declared before timers, which is initialised with it, because members are built in
    // the order of declaration.
    test::FakeClock clock;
    std::shared_ptr<test::FakeTimers> timers = std::make_shared<test::FakeTimers>(clock);
    std::shared_ptr<test::FakeDropQuestions> questions = std::make_shared<test::FakeDropQuestions>();
    ProfileTabsBar* bar = nullptr;
    // Declared last and so destroyed first, while the container, services and timers below its
    // widgets still exist.
    std::unique_ptr<SheetHost> window;
};

TEST_F(TabsBarTest, ATabNeverTakesARowFromItsOwnTree) {
    ASSERT_EQ(bar->tabs().size(), 3u);
    ProfileTab& kid = *bar->tabOf("kid");
    ProfileTab& mine = *bar->tabOf(std::nullopt);
    // With no drag running a tab takes nothing, whatever its profile.
    EXPECT_FALSE(kid.accepts());
    drag->begin("kid");
    EXPECT_FALSE(kid.accepts());
    EXPECT_TRUE(mine.accepts());
    // Entering the tab of the row's own tree must not even highlight it, so the person sees that a
    // drop there has no effect.
    dragEvent(QEvent::DragEnter, kid);
    EXPECT_FALSE(kid.isHovering());
    dragEvent(QEvent::DragLeave, kid);
    drag->begin(std::nullopt);
    // A drag from the own vault reverses the roles: the profile's tab takes the row and "My vault"
    // refuses it.
    EXPECT_TRUE(kid.accepts());
    EXPECT_FALSE(mine.accepts());
}

TEST_F(TabsBarTest, HoveringFor400MsSwitchesTabsAndLeavingEarlierDoesNot) {
    drag->begin(std::nullopt);
    ProfileTab& kid = *bar->tabOf("kid");
    ProfileTab& gran = *bar->tabOf("gran");
    dragEvent(QEvent::DragEnter, gran);
    // The row leaves at 300 ms, before the delay is up. The further 500 ms would be more than
    // enough for a timer still running, so an unchanged tab shows that leaving cancelled it.
    timers->advance(300ms);
    dragEvent(QEvent::DragLeave, gran);
    timers->advance(500ms);
    EXPECT_EQ(active->state(), std::nullopt);

    dragEvent(QEvent::DragEnter, kid);
    EXPECT_TRUE(kid.isHovering());
    // 300 ms before the move and 100 ms after it make exactly 400. If the move restarted the
    // delay, just 100 ms would have passed and the tab would not switch yet.
    timers->advance(300ms);
    dragEvent(QEvent::DragMove, kid);  // moving on does not start it again
    timers->advance(100ms);
    EXPECT_EQ(active->state(), std::optional<std::string>("kid"));
    EXPECT_TRUE(kid.isSelected());
}

TEST_F(TabsBarTest, ADropOnATabSharesIntoItsProfile) {
    drag->begin(std::nullopt);
    ProfileTab& kid = *bar->tabOf("kid");
    dragEvent(QEvent::DragEnter, kid);
    dragEvent(QEvent::Drop, kid);
    // The drop has to cancel the pending switch at once, or the bar could still jump to the tab
    // after the row was dropped.
    EXPECT_FALSE(kid.flipPending());
    // The message is told after the write is done, so waiting for it makes the checks of calls and
    // drag state below reliable.
    EXPECT_TRUE(WidgetDriver::waitUntil([&] { return !questions->messages.empty(); }));
    EXPECT_EQ(services->fake->calls, std::vector<std::string>{"shareNodes n1 kid"});
    EXPECT_FALSE(drag->state().has_value());
    EXPECT_EQ(questions->messages, std::vector<QString>{ProfileDrops::kSharedIntoProfile});
}

TEST_F(TabsBarTest, MenuNamesTheActiveProfile) {
    // Asks the bar for its menu on each call, because the texts and enabled states depend on the
    // tab that is active at that moment.
    auto entries = [&] {
        std::vector<std::pair<QString, bool>> seen;
        for (QAction* action : bar->menu()->actions()) seen.emplace_back(action->text(), action->isEnabled());
        return seen;
    };
    using Entries = std::vector<std::pair<QString, bool>>;
    EXPECT_EQ(entries(), (Entries{{"Add profile", true}, {"Edit profile", false}, {"Delete profile", false}}));
    active->set("gran");
    EXPECT_EQ(entries(), (Entries{{"Add profile", true}, {"Edit \"Gran\"", true}, {"Delete \"Gran\"", true}}));
    // A profile removed elsewhere: no tab is highlighted, not even "My vault".
    active->set("gone");
    EXPECT_EQ(entries(), (Entries{{"Add profile", true}, {"Edit profile", false}, {"Delete profile", false}}));
    // The unknown id stays the active one and does not fall back to the own vault, so no tab
    // matches it.
    for (ProfileTab* tab : bar->tabs()) EXPECT_FALSE(tab->isSelected());
}

TEST_F(TabsBarTest, DeletingReturnsToMyVaultUnlessItFails) {
    auto confirmDelete = [&] {
        bar->deleteProfile();
        ConfirmDialog* dialog = nullptr;
        // The dialog opens asynchronously. The cast gives null while there is no top sheet or it
        // is of another kind, so the wait ends with a usable dialog or runs out.
        WidgetDriver::waitUntil([&] { return (dialog = qobject_cast<ConfirmDialog*>(window->topSheet())) != nullptr; });
        // A failed ASSERT returns from this lambda alone and not from the test around it.
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->accessibleName(), "Delete \"Kid\"?");
        WidgetDriver::click(WidgetDriver::button(dialog, ProfileTabsBar::kDelete));
    };
    active->set("kid");
    services->fake->failing = "removeProfile";
    confirmDelete();
    EXPECT_TRUE(WidgetDriver::waitUntil([&] { return !questions->messages.empty(); }));
    EXPECT_EQ(questions->messages, std::vector<QString>{ProfileTabsBar::kCouldNotDelete});
    // The profile still exists after the failure, so its tab has to stay active.
    EXPECT_EQ(active->state(), std::optional<std::string>("kid"));

    services->fake->failing.clear();
    confirmDelete();
    EXPECT_TRUE(WidgetDriver::waitUntil([&] { return !active->state().has_value(); }));
    // Two deletions were confirmed but one line is expected, because the fake records nothing for
    // the call that threw.
    EXPECT_EQ(services->fake->calls, std::vector<std::string>{"removeProfile kid"});
}

}  // namespace
}  // namespace ostrel
