// The master's vault screen with profile tabs, over a real vault through the whole
// program: the strip, a page per profile that keeps its state, and what a switch shows.
#include "application/app/providers/profiles_providers.h"
#include "application/app/providers/providers.h"
#include "application/app/providers/vault_tree_provider.h"
#include "application/features/profiles/controller/profile_drops.h"
#include "application/features/profiles/controller/profile_tab_state.h"
#include "application/features/profiles/controller/profiles_manager.h"
#include "application/features/profiles/view/profile_tabs_bar.h"
#include "application/features/vault/controller/vault_tree.h"
#include "application/features/vault/view/profile_tab_page.h"
#include "application/features/vault/view/vault_tree_list.h"
#include "application/features/vault/view/vault_tree_model.h"
#include "application/features/vault/view/vault_tree_view.h"
#include "application/features/vault/view/add_to_profile.h"
#include "application/features/vault/view/lock_countdown.h"
#include "application/features/vault/view/selection_bar.h"
#include "application/shell/settings/settings.h"
#include "application/shared/backdrop_source.h"
#include "application/shared/ostrel_backdrop.h"
#include "application/shared/sheet_host.h"
#include "crypto/vault/vault_crypto.h"
#include "tests/application/features/vault/vault_screen_fixture.h"
#include "tests/support/qt/screenshot.h"
#include "tests/support/qt/sight.h"

#include <QApplication>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QToolButton>

namespace ostrel::vault_profile_tabs_test {

using test::runTask;
using test::WidgetDriver;

class VaultProfileTabsTest : public test::VaultScreenFixture {
protected:
    VaultProfileTabsTest() : VaultScreenFixture(QSize(900, 500)) {}

    void SetUp() override {
        VaultScreenFixture::SetUp();
        if (HasFatalFailure()) return;
        manager = container.read(profilesManagerProvider);
        active = container.read(activeProfileTabProvider);
    }

    void TearDown() override {
        if (active) active->set(std::nullopt);
        VaultScreenFixture::TearDown();
    }

    // Makes a profile and waits for its tab; its id.
    std::string addProfile(const std::string& name, const std::string& color = "") {
        runTask(manager->create(name, crypto::PasswordSecret(name + " has a long password"), "star", color));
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

    // What a row of `list` carries when it is dragged.
    static std::unique_ptr<QMimeData> carried(VaultTreeList* list, const std::string& nodeId) {
        int row = -1;
        WidgetDriver::waitUntil([&] { return (row = list->model()->rowOfNode(nodeId)) >= 0; });
        if (row < 0) return nullptr;
        return std::unique_ptr<QMimeData>(list->model()->mimeData({list->model()->index(row)}));
    }

    // Lets the row go over `target` at `at`, as a drag ends there; whether it was taken.
    static bool dropOn(QWidget* target, const QMimeData* data, QPoint at) {
        QDragEnterEvent enter(at, Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        if (!enter.isAccepted()) return false;
        QDragMoveEvent move(at, Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &move);
        if (!move.isAccepted()) return false;
        QDropEvent drop(QPointF(at), Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &drop);
        return drop.isAccepted();
    }

    // Grants the node to the profile and waits until its page shows it.
    void share(const std::string& nodeId, const std::string& profileId) {
        runTask(manager->grantNode(nodeId, profileId));
        ASSERT_TRUE(WidgetDriver::waitUntil([&] { return shows(profileId, nodeId); }));
    }

    // The profile's page holds the node (shown, or inside a closed folder).
    bool shows(const std::string& profileId, const std::string& nodeId) const {
        ProfileTabPage* page = screen->profilePage(profileId);
        return page && !page->tree()->state().loading() && page->tree()->opened(nodeId) != nullptr;
    }

    // Opens the folder in the profile's page.
    void expandIn(const std::string& profileId, const std::string& folderId) {
        std::shared_ptr<VaultTree> own = screen->profilePage(profileId)->tree();
        for (const TreeRow& row : own->state().rows())
            if (row.ref.id == folderId && !row.expanded) return runTask(own->toggle(row));
    }

    bool snackSays(const QString& text) {
        return WidgetDriver::waitUntil([&] { return screen->snackText() == text; });
    }

    template <class T>
    T* topSheet() {
        T* sheet = nullptr;
        WidgetDriver::waitUntil([&] { return (sheet = qobject_cast<T*>(app->sheets()->topSheet())) != nullptr; });
        return sheet;
    }

    // The question of that title open in the window's sheet layer now.
    template <class T = DialogSheet>
    T* dialogTitled(const QString& title) {
        T* found = nullptr;
        WidgetDriver::waitUntil([&] {
            for (T* dialog : app->findChildren<T*>())
                if (dialog->isVisible() && dialog->title() == title) found = dialog;
            return found != nullptr;
        });
        return found;
    }

    // In selection mode with only the node selected.
    void selectOnly(const std::string& nodeId) {
        WidgetDriver::click(screen->selectionToggle());
        ASSERT_TRUE(WidgetDriver::waitUntil([&] { return tree->state().selectionMode(); }));
        tree->selection().toggleSelected(nodeId);
        ASSERT_TRUE(WidgetDriver::waitUntil([&] { return tree->state().selection().size() > 0; }));
    }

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

// A master on a profile's tab stands on that profile's colour, and on the app's own
// background again back in "My vault".
TEST_F(VaultProfileTabsTest, TheBackdropTakesTheActiveProfilesColour) {
    const std::string kid = addProfile("Kid", "#FFFFC107");
    ASSERT_FALSE(kid.empty());
    const auto colourId = [&] { return appBackgroundColorId(screen->backdrop()->source()); };
    switchTo(kid);
    EXPECT_TRUE(WidgetDriver::waitUntil([&] { return colourId() == QStringLiteral("#FFFFC107"); }))
        << colourId().toStdString();
    switchTo(std::nullopt);
    const QString own = QString::fromStdString(container.read(settingsProvider)->valueOrDefaults().appBackgroundId);
    EXPECT_TRUE(WidgetDriver::waitUntil([&] { return colourId() == own; })) << colourId().toStdString();
}

// A row dragged in any of the screen's trees is announced to the tabs with the tree it
// came from: every other tab takes it, its own tab does not; once the drag is over no
// tab takes anything.
TEST_F(VaultProfileTabsTest, ARowDragTellsTheTabsWhereItCameFrom) {
    const std::string mail = create("Mail", home(), crypto::NodeType::secret);
    const std::string kid = addProfile("Kid");
    ASSERT_FALSE(kid.empty());
    share(mail, kid);
    const std::shared_ptr<TabDragNotifier> drag = container.read(tabDragProvider);
    for (const std::optional<std::string>& source : {std::optional<std::string>(), std::optional<std::string>(kid)}) {
        SCOPED_TRACE(source.value_or("my vault"));
        VaultTreeView* view = source ? screen->profilePage(*source)->treeList()->view() : screen->treeList()->view();
        emit view->rowDragStarted();
        ASSERT_TRUE(drag->state());
        EXPECT_EQ(drag->state()->source, source);
        for (ProfileTab* tab : strip()->tabs()) EXPECT_EQ(tab->accepts(), tab->profileId() != source);
        emit view->rowDragEnded();
        EXPECT_FALSE(drag->state());
        for (ProfileTab* tab : strip()->tabs()) EXPECT_FALSE(tab->accepts());
    }
}

// An item of "My vault" dropped on a profile's tab is shared into it without a question;
// dropped on its own tab nothing happens.
TEST_F(VaultProfileTabsTest, ARowDroppedOnAProfileTabIsSharedIntoIt) {
    const std::string mail = create("Mail", home(), crypto::NodeType::secret);
    const std::string kid = addProfile("Kid");
    ASSERT_FALSE(kid.empty());
    std::unique_ptr<QMimeData> data = carried(screen->treeList(), mail);
    ASSERT_TRUE(data);
    ProfileTab* own = strip()->tabOf(std::nullopt);
    emit screen->treeList()->view()->rowDragStarted();
    EXPECT_FALSE(dropOn(own, data.get(), own->rect().center()));
    ProfileTab* kidTab = strip()->tabOf(kid);
    EXPECT_TRUE(dropOn(kidTab, data.get(), kidTab->rect().center()));
    EXPECT_TRUE(snackSays(ProfileDrops::kSharedIntoProfile));
    EXPECT_FALSE(container.read(tabDragProvider)->state());
    EXPECT_TRUE(WidgetDriver::waitUntil([&] { return shows(kid, mail); }));
}

// A row of a profile's tree dropped into "My vault" asks move or copy: a copy keeps it in
// the profile, a move takes it away; either way it lands in the home folder.
TEST_F(VaultProfileTabsTest, ARowFromAProfileIntoMyVaultMovesOrCopies) {
    const std::string work = create("Work", home(), crypto::NodeType::folder);
    const std::string kid = addProfile("Kid");
    ASSERT_FALSE(kid.empty());
    for (const QString& choice : {QStringLiteral("Copy to my vault (linked)"), QStringLiteral("Move to my vault")}) {
        SCOPED_TRACE(choice.toStdString());
        const std::string key = create("Key " + choice.toStdString(), work, crypto::NodeType::secret);
        share(key, kid);
        switchTo(kid);
        expandIn(kid, work);
        std::unique_ptr<QMimeData> data = carried(screen->profilePage(kid)->treeList(), key);
        ASSERT_TRUE(data);
        switchTo(std::nullopt);
        QWidget* ownList = screen->treeList()->view()->viewport();
        ASSERT_TRUE(dropOn(ownList, data.get(), QPoint(ownList->width() / 2, ownList->height() - 4)));
        Sheet* sheet = nullptr;
        ASSERT_TRUE(WidgetDriver::waitUntil([&] { return (sheet = app->sheets()->topSheet()) != nullptr; }));
        WidgetDriver::click(WidgetDriver::button(sheet, choice));
        const bool moved = choice.startsWith(QStringLiteral("Move"));
        EXPECT_TRUE(snackSays(moved ? ProfileDrops::kMovedToVault : ProfileDrops::kCopiedToVault));
        EXPECT_TRUE(WidgetDriver::waitUntil([&] { return shows(kid, key) != moved; }));
        EXPECT_TRUE(runTask(tree->selection().foldersContaining(key)).contains(home()));
    }
}

// A row of one profile's tree dropped into another's asks "Add to <name>": Copy keeps it
// in both profiles.
TEST_F(VaultProfileTabsTest, ARowBetweenProfilesIsCopiedOnceAsked) {
    const std::string mail = create("Mail", home(), crypto::NodeType::secret);
    const std::string note = create("Note", home(), crypto::NodeType::secret);
    const std::string kid = addProfile("Kid");
    const std::string guest = addProfile("Guest");
    ASSERT_FALSE(guest.empty());
    share(mail, kid);
    share(note, guest);
    switchTo(kid);
    std::unique_ptr<QMimeData> data = carried(screen->profilePage(kid)->treeList(), mail);
    switchTo(guest);
    QWidget* guestList = screen->profilePage(guest)->treeList()->view()->viewport();
    ASSERT_TRUE(dropOn(guestList, data.get(), QPoint(guestList->width() / 2, guestList->height() - 4)));
    DialogSheet* dialog = dialogTitled(QStringLiteral("Add to Guest"));
    ASSERT_TRUE(dialog);
    WidgetDriver::click(WidgetDriver::button(dialog, QStringLiteral("Copy")));
    EXPECT_TRUE(snackSays(ProfileDrops::kCopiedTo + QStringLiteral("Guest.")));
    EXPECT_TRUE(WidgetDriver::waitUntil([&] { return shows(guest, mail); }));
    EXPECT_TRUE(shows(kid, mail));
}

// The empty page of a profile takes a row out of "My vault" and shares it at the top of
// the profile; a row claiming to come from that very profile is refused.
TEST_F(VaultProfileTabsTest, TheEmptyProfilePageTakesRowsFromMyVault) {
    const std::string mail = create("Mail", home(), crypto::NodeType::secret);
    const std::string guest = addProfile("Guest");
    ASSERT_FALSE(guest.empty());
    switchTo(guest);
    ProfileTabPage* page = screen->profilePage(guest);
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return page->page() == ProfileTabPage::Page::Empty; }));
    std::unique_ptr<QMimeData> data = carried(screen->treeList(), mail);
    ASSERT_TRUE(data);
    const TreeRow row = static_cast<const TreeRowMime*>(data.get())->row();
    TreeRowMime ownRow(row, guest);
    QWidget* empty = page->emptyPage();
    EXPECT_FALSE(dropOn(empty, &ownRow, empty->rect().center()));
    EXPECT_TRUE(dropOn(empty, data.get(), empty->rect().center()));
    EXPECT_TRUE(snackSays(ProfileDrops::kSharedIntoProfile));
    EXPECT_TRUE(WidgetDriver::waitUntil([&] { return page->page() == ProfileTabPage::Page::Tree; }));
    EXPECT_TRUE(shows(guest, mail));
}

// "Add to" for one secret two folders deep asks how much to share, the whole path
// chosen at first; a shallower choice gives the profile only that folder around it.
TEST_F(VaultProfileTabsTest, AddToAProfileAsksHowMuchToShare) {
    const std::string work = create("Work", home(), crypto::NodeType::folder);
    const std::string servers = create("Servers", work, crypto::NodeType::folder);
    const std::string ssh = create("SSH", servers, crypto::NodeType::secret);
    const std::string kid = addProfile("Kid");
    ASSERT_FALSE(kid.empty());
    selectOnly(ssh);
    QToolButton* addTo = screen->selectionBar()->action(SelectionBar::kAddTo);
    ASSERT_TRUE(addTo);
    ASSERT_TRUE(addTo->isEnabled());
    WidgetDriver::click(addTo);
    auto* sheet = topSheet<ProfileChoiceSheet>();
    ASSERT_TRUE(sheet);
    WidgetDriver::pump(std::chrono::milliseconds(20));
    test::lookAt(*sheet, QStringLiteral("vault_add_to_profile_sheet"), {.backdrop = false});
    WidgetDriver::click(WidgetDriver::button(sheet, QStringLiteral("Kid")));
    auto* depth = dialogTitled<ShareDepthDialog>(ShareDepthDialog::kTitle);
    ASSERT_TRUE(depth);
    WidgetDriver::pump(std::chrono::milliseconds(20));
    test::lookAt(*depth, QStringLiteral("vault_share_depth_dialog"), {.backdrop = false});
    QStringList labels;
    for (QRadioButton* choice : depth->choices()) labels << choice->text();
    EXPECT_EQ(labels, (QStringList{QStringLiteral("Just this item"), QStringLiteral("Inside Servers"),
                                   QStringLiteral("Inside Work › Servers")}));
    EXPECT_TRUE(depth->choices().back()->isChecked());
    QRadioButton* inside = depth->choices()[1];
    WidgetDriver::click(inside, QPoint(8, inside->height() / 2));
    EXPECT_EQ(depth->chosenFolders(), std::set<std::string>{servers});
    WidgetDriver::click(WidgetDriver::button(depth, ShareDepthDialog::kShare));
    EXPECT_TRUE(snackSays(VaultScreen::kAddedTo + QStringLiteral("Kid.")));
    EXPECT_FALSE(tree->state().selectionMode());
    EXPECT_TRUE(WidgetDriver::waitUntil([&] { return shows(kid, ssh) && shows(kid, servers); }));
    EXPECT_FALSE(shows(kid, work));
}

// Without a profile "Add to" says to create one; a dismissed profile sheet or a cancelled
// question changes nothing and keeps the selection; a secret at the top is added at once.
TEST_F(VaultProfileTabsTest, AddToAProfileWithoutQuestionsOrProfiles) {
    const std::string mail = create("Mail", home(), crypto::NodeType::secret);
    const std::string work = create("Work", home(), crypto::NodeType::folder);
    const std::string key = create("Key", work, crypto::NodeType::secret);
    selectOnly(mail);
    QToolButton* addTo = screen->selectionBar()->action(SelectionBar::kAddTo);
    ASSERT_TRUE(addTo);
    WidgetDriver::click(addTo);
    EXPECT_TRUE(snackSays(VaultScreen::kCreateProfileFirst));
    WidgetDriver::click(screen->selectionToggle());
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return !tree->state().selectionMode(); }));

    const std::string kid = addProfile("Kid");
    ASSERT_FALSE(kid.empty());
    selectOnly(key);
    WidgetDriver::click(screen->selectionBar()->action(SelectionBar::kAddTo));
    ASSERT_TRUE(topSheet<ProfileChoiceSheet>());
    app->sheets()->topSheet()->dismiss();
    WidgetDriver::click(screen->selectionBar()->action(SelectionBar::kAddTo));
    ASSERT_TRUE(topSheet<ProfileChoiceSheet>());
    WidgetDriver::click(WidgetDriver::button(app->sheets()->topSheet(), QStringLiteral("Kid")));
    auto* depth = dialogTitled<ShareDepthDialog>(ShareDepthDialog::kTitle);
    ASSERT_TRUE(depth);
    WidgetDriver::click(WidgetDriver::button(depth, ConfirmDialog::kCancel));
    WidgetDriver::pump(std::chrono::milliseconds(20));
    EXPECT_TRUE(tree->state().selectionMode());
    EXPECT_TRUE(tree->state().selection().contains(key));
    EXPECT_FALSE(shows(kid, key));

    tree->selection().toggleSelected(key);
    tree->selection().toggleSelected(mail);
    WidgetDriver::click(screen->selectionBar()->action(SelectionBar::kAddTo));
    ASSERT_TRUE(topSheet<ProfileChoiceSheet>());
    WidgetDriver::click(WidgetDriver::button(app->sheets()->topSheet(), QStringLiteral("Kid")));
    EXPECT_TRUE(snackSays(VaultScreen::kAddedTo + QStringLiteral("Kid.")));
    EXPECT_TRUE(WidgetDriver::waitUntil([&] { return shows(kid, mail); }));
}

// A profile signed in on its own sees its own tree titled "Secrets", with no tab strip
// and no "Add to"; deleting asks the plain question, as nothing else is the profile's
// to choose.
TEST_F(VaultProfileTabsTest, AProfileSessionHasNoTabsNorAddTo) {
    const std::string mail = create("Mail", home(), crypto::NodeType::secret);
    const std::string kid = addProfile("Kid");
    ASSERT_FALSE(kid.empty());
    runTask(manager->grantNode(mail, kid));
    container.read(sessionProvider)->close();
    container.read(lockProvider)->lock(false, QStringLiteral("Locked"));
    ASSERT_TRUE(settlesOn(RoutePaths::kUnlock));
    unlock("Kid has a long password");
    ASSERT_TRUE(settlesOn(RoutePaths::kVault));
    screen = vaultScreen();
    ASSERT_TRUE(screen);
    tree = container.read(vaultTreeProvider);
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return !tree->state().loading() && tree->opened(mail); }));
    EXPECT_EQ(screen->title()->text(), VaultScreen::kTitle);
    EXPECT_EQ(screen->shownPage(), 0);
    EXPECT_FALSE(screen->tabStrip());
    WidgetDriver::click(screen->selectionToggle());
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return tree->state().selectionMode(); }));
    EXPECT_FALSE(screen->selectionBar()->action(SelectionBar::kAddTo));
    tree->selection().toggleSelected(mail);
    WidgetDriver::click(screen->selectionBar()->action(SelectionBar::kDelete));
    EXPECT_TRUE(dialogTitled(QStringLiteral("Delete 1 item?")));
}

// The master's vault screen with three profile tabs, in light and dark, a profile's own
// page shown.
TEST_F(VaultProfileTabsTest, Screenshots) {
    const std::string work = create("Work", home(), crypto::NodeType::folder);
    const std::string mail = create("Mail", work, crypto::NodeType::secret);
    create("Bank", home(), crypto::NodeType::secret);
    const std::string kid = addProfile("Kid");
    ASSERT_FALSE(addProfile("Gran").empty());
    ASSERT_FALSE(addProfile("Work friends").empty());
    share(mail, kid);
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        const QString suffix = dark ? QStringLiteral("_dark") : QStringLiteral("_light");
        runTask(container.read(settingsProvider)->setThemeMode(dark ? "dark" : "light"));
        switchTo(std::nullopt);
        WidgetDriver::pump(std::chrono::milliseconds(50));
        test::lookAt(*app, QStringLiteral("vault_profile_tabs") + suffix);
        switchTo(kid);
        WidgetDriver::pump(std::chrono::milliseconds(50));
        test::lookAt(*app, QStringLiteral("vault_profile_tab_kid") + suffix);
        EXPECT_EQ(strip()->tabs().size(), 4u);
        for (ProfileTab* tab : strip()->tabs()) {
            EXPECT_TRUE(tab->isVisible());
            // Every label whole: "Work friends" is not cut short.
            const QFontMetrics metrics(OstrelTheme::current().text.labelSmall.font());
            EXPECT_GE(tab->width(), metrics.horizontalAdvance(tab->accessibleName()) + 8)
                << tab->accessibleName().toStdString();
        }
        // The tabs start at the strip's left, and the lock countdown sits above the strip.
        EXPECT_LT(strip()->tabs().front()->mapTo(strip(), QPoint()).x(), 24);
        ASSERT_TRUE(screen->countdown()->isVisible());
        const QRect countdown(screen->countdown()->mapTo(screen, QPoint()), screen->countdown()->size());
        const QRect tabs(strip()->mapTo(screen, QPoint()), strip()->size());
        EXPECT_FALSE(countdown.intersects(tabs));
    }
}

}  // namespace ostrel::vault_profile_tabs_test
