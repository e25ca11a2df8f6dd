/*
 * Builds the tab strip and the history page from one provider container over a real vault in an
 * isolated data folder. The vault is created and its session opened first; after that the strip
 * has to pick up a new profile by itself, with no call from the test to refresh it. Both widgets
 * fill in asynchronously, so the tests wait for a state instead of reading it at once.
 */
#include "application/app/screens/profile_screens.h"

#include "application/app/providers/profiles_providers.h"
#include "application/app/providers/providers.h"
#include "application/core/provider_container.h"
#include "application/data/repositories/vault_repository.h"
#include "application/features/history/view/history_screen.h"
#include "application/features/profiles/controller/profiles_manager.h"
#include "application/features/profiles/view/profile_tabs_bar.h"
#include "application/shell/session/session.h"
#include "tests/application/isolated_app_data.h"
#include "tests/support/qt/qt_app.h"
#include "tests/support/qt/run_task.h"
#include "tests/support/qt/widget_driver.h"

#include <gtest/gtest.h>

#include <memory>

namespace ostrel {
namespace {

using test::WidgetDriver;

// The strip follows the vault's profiles, and the history page reads the device's
// history, both over the composition root.
TEST(ProfileScreens, StripFollowsTheProfilesAndHistoryReadsTheDevice) {
    test::qtApp();
    test::IsolatedAppData appData;
    ProviderContainer container;
    std::shared_ptr<VaultRepository> repository = test::runTask(container.future(vaultRepositoryProvider));
    std::shared_ptr<Session> session = container.read(sessionProvider);
    session->open(test::runTask(repository->createVault("a long enough password")), repository);

    QWidget screen;
    // Declared after screen, so the strip is destroyed first even when a check fails; a Qt child
    // deleted first leaves its parent's list and is not deleted twice.
    std::unique_ptr<ProfileTabsBar> bar(makeProfileTabsBar(container, &screen, {}));
    EXPECT_TRUE(WidgetDriver::waitUntil([&] { return bar->tabs().size() == 1; }));
    std::shared_ptr<ProfilesManager> manager = container.read(profilesManagerProvider);
    test::runTask(manager->create("Kid", crypto::PasswordSecret("the kid's password"), "star", ""));
    EXPECT_TRUE(WidgetDriver::waitUntil([&] { return bar->tabs().size() == 2; }));
    EXPECT_EQ(bar->tabs().back()->accessibleName(), "Kid");

    std::unique_ptr<HistoryScreen> history(makeHistoryScreen(container));
    EXPECT_TRUE(WidgetDriver::waitUntil([&] { return history->page() == HistoryScreen::Page::Message; }));
    EXPECT_EQ(history->message(), HistoryScreen::kNothingYet);
    // The strip goes before the session closes, so closing has no live strip to update.
    bar.reset();
    session->close();
}

}  // namespace
}  // namespace ostrel
