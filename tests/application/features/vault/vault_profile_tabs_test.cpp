// The master's vault screen with profile tabs, over a real vault through the whole
// program: the strip, a page per profile that keeps its state, and what a switch shows.
#include "application/app/providers/profiles_providers.h"
#include "application/app/providers/providers.h"
#include "application/app/providers/vault_tree_provider.h"
#include "application/features/profiles/controller/profile_tab_state.h"
#include "application/features/profiles/controller/profiles_manager.h"
#include "application/features/profiles/view/profile_tabs_bar.h"
#include "application/features/vault/controller/vault_tree.h"
#include "application/features/vault/view/profile_tab_page.h"
#include "application/features/vault/view/vault_tree_list.h"
#include "application/features/vault/view/vault_tree_model.h"
#include "application/features/vault/view/vault_tree_view.h"
#include "crypto/vault/vault_crypto.h"
#include "tests/application/app/app_fixture.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QToolButton>

namespace ostrel::vault_profile_tabs_test {

using test::runTask;
using test::WidgetDriver;

class VaultProfileTabsTest : public test::AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        ASSERT_TRUE(openVault(QSize(900, 500)));
        screen = vaultScreen();
        ASSERT_TRUE(screen);
        tree = container.read(vaultTreeProvider);
        ASSERT_TRUE(WidgetDriver::waitUntil([&] { return !tree->state().loading(); }));
        manager = container.read(profilesManagerProvider);
        active = container.read(activeProfileTabProvider);
    }

    void TearDown() override {
        active->set(std::nullopt);
        AppFixture::TearDown();
    }

    std::string home() const { return *tree->state().homeRootId(); }

    std::string create(const std::string& name, const std::string& parent, crypto::NodeType type) {
        CreateResult made = runTask(tree->create(name, parent, type));
        EXPECT_FALSE(made.error) << *made.error;
        return made.id.value_or("");
    }

    // Makes a profile and waits for its tab; its id.
    std::string addProfile(const std::string& name) {
        runTask(manager->create(name, name + " has a long password", "star", ""));
        std::string id;
        WidgetDriver::waitUntil([&] {
            for (ProfileTab* tab : strip()->tabs())
                if (tab->accessibleName() == QString::fromStdString(name) && tab->profileId()) id = *tab->profileId();
            return !id.empty();
        });
        return id;
    }

    ProfileTabsBar* strip() const { return qobject_cast<ProfileTabsBar*>(screen->tabStrip()); }

    // Clicks the tab of `profileId` (none: "My vault") and waits for its page.
    void switchTo(const std::optional<std::string>& profileId) {
        ProfileTab* tab = strip()->tabOf(profileId);
        ASSERT_TRUE(tab);
        WidgetDriver::click(tab);
        ASSERT_TRUE(WidgetDriver::waitUntil([&] {
            return profileId ? screen->profilePage(*profileId) && screen->profilePage(*profileId)->isVisible()
                             : screen->shownPage() == 0;
        }));
    }

    VaultScreen* screen = nullptr;
    std::shared_ptr<VaultTree> tree;
    std::shared_ptr<ProfilesManager> manager;
    std::shared_ptr<ActiveProfileTab> active;
};

// The strip shows for the master; each profile tab's page shows its own tree with its
// own "Add item", titled with the profile's name, while the own tree's add button and
// selection toggle step aside; coming back finds the page as it was left.
TEST_F(VaultProfileTabsTest, EachTabHasAPageThatKeepsItsState) {
    ASSERT_TRUE(strip());
    EXPECT_TRUE(strip()->isVisible());
    const std::string work = create("Work", home(), crypto::NodeType::folder);
    std::vector<std::string> keys;
    for (int i = 0; i < 30; ++i) keys.push_back(create("Key " + std::to_string(i), work, crypto::NodeType::secret));
    create("Mail", home(), crypto::NodeType::secret);
    const std::string kid = addProfile("Kid");
    const std::string guest = addProfile("Guest");
    ASSERT_FALSE(kid.empty());
    ASSERT_FALSE(guest.empty());
    for (const std::string& key : keys) runTask(manager->grantNode(key, kid));

    switchTo(kid);
    ProfileTabPage* page = screen->profilePage(kid);
    EXPECT_EQ(screen->title()->text(), "Kid");
    EXPECT_EQ(screen->shownPage(), 1);
    EXPECT_FALSE(screen->addButton()->isVisible());
    EXPECT_FALSE(screen->selectionToggle()->isVisible());
    EXPECT_TRUE(page->addButton()->isVisible());
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return page->page() == ProfileTabPage::Page::Tree; }));
    // Open the shared folder and scroll down its thirty secrets.
    std::shared_ptr<VaultTree> kidTree = page->tree();
    const auto& rows = kidTree->state().rows();
    const auto folder = std::find_if(rows.begin(), rows.end(), [](const TreeRow& r) { return r.ref.name == "Work"; });
    ASSERT_NE(folder, rows.end());
    runTask(kidTree->toggle(*folder));
    QScrollBar* scroll = page->treeList()->view()->verticalScrollBar();
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return scroll->maximum() > 0; }))
        << page->treeList()->model()->rowCount() << " rows, " << kidTree->state().rows().size() << " in the tree, view "
        << page->treeList()->view()->height();
    scroll->setValue(scroll->maximum());
    const int scrolled = scroll->value();

    switchTo(guest);
    EXPECT_EQ(screen->title()->text(), "Guest");
    EXPECT_TRUE(WidgetDriver::waitUntil(
        [&] { return screen->profilePage(guest)->page() == ProfileTabPage::Page::Empty; }));
    switchTo(std::nullopt);
    EXPECT_EQ(screen->title()->text(), VaultScreen::kTitle);
    EXPECT_TRUE(screen->addButton()->isVisible());
    EXPECT_TRUE(screen->selectionToggle()->isVisible());

    switchTo(kid);
    EXPECT_EQ(screen->profilePage(kid), page);
    EXPECT_GT(scrolled, 0);
    EXPECT_EQ(scroll->value(), scrolled);
    EXPECT_GT(page->treeList()->model()->rowCount(), 30);
}

// An active tab naming no listed profile (one removed elsewhere) shows "My vault",
// titled as such and with its "Add item", not the first profile's name.
TEST_F(VaultProfileTabsTest, AnUnknownActiveTabShowsMyVault) {
    create("Mail", home(), crypto::NodeType::secret);
    ASSERT_FALSE(addProfile("Kid").empty());
    active->set(std::string("no-such-profile"));
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return screen->shownPage() == 0; }));
    WidgetDriver::pump();
    EXPECT_EQ(screen->title()->text(), VaultScreen::kTitle);
    EXPECT_TRUE(screen->addButton()->isVisible());
}

}  // namespace ostrel::vault_profile_tabs_test
