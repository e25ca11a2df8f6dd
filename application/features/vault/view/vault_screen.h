#pragma once

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#ifndef Q_MOC_RUN  // moc cannot parse the coroutine headers
#include <QCoro/QCoroTask>
#endif

#include "application/core/holder_watch.h"
#include "application/data/profiles/profile.h"
#include "application/features/vault/view/centred_page.h"
#include "application/features/vault/view/tree_drop_decision.h"
#include "application/features/vault/view/vault_page_choice.h"
#include "application/features/vault/view/vault_profile_pages.h"
#include "application/features/vault/view/vault_screen_context.h"
#include "application/features/vault/view/vault_screen_sheets.h"
#include "application/features/vault/view/vault_screen_texts.h"
#include "application/features/vault/view/vault_selection_mode.h"

class QLabel;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace ostrel {

class LoadingMark;

class Clock;
class Lock;
class LockButton;
class LockCountdown;
class LockDeadline;
class OstrelBackdrop;
class PageNavigator;
class ProfileTabPage;
class RowValues;
class SelectionBar;
class Session;
class SyncButton;
class SyncIndicator;
class VaultAppBar;
class VaultScreenRoutes;
class VaultItemRoutes;
class VaultTree;
class VaultTreeList;
class VaultTreePages;
struct TreeRow;

// The screen of the open vault: over the backdrop, an app bar (title, selection toggle,
// lock, "More" with the sort dialog), the own tree as its loading, error, empty or tree
// page, the "Add item" button, and in selection mode the selection bar. Its pages live in
// a navigator whose root is this page; locking deletes the screen and with it every page
// pushed over the root.
//
// Keys: Ctrl+N adds an item, Ctrl+F searches, Ctrl+L locks, Ctrl+A (in selection mode) selects all,
// Esc leaves selection mode; in the tree Enter opens a row (a secret shows its details
// beneath it), Delete deletes, F2 renames.
class VaultScreen : public QWidget, public VaultScreenTexts {
    Q_OBJECT

public:
    // The pages of the own tree.
    using Page = TreePage;

    // The holders it shows and drives. The watchers are taken as the screen's own.
    struct Inputs {
        std::shared_ptr<Session> session;
        std::shared_ptr<Lock> lock;
        std::shared_ptr<LockDeadline> deadline;
        std::shared_ptr<Clock> clock;
        HolderWatch<VaultTree>* tree = nullptr;
        HolderWatch<RowValues>* profileChips = nullptr;
        HolderWatch<RowValues>* linkedPaths = nullptr;
        std::shared_ptr<VaultItemRoutes> items;
        // The menu's later screens, sending, and turning biometrics off; none offers nothing.
        std::shared_ptr<VaultScreenRoutes> routes;
        std::shared_ptr<SyncIndicator> sync;
    };

    explicit VaultScreen(Inputs inputs, QWidget* parent = nullptr);
    ~VaultScreen() override;

    LockButton* lockButton() const;
    LockCountdown* countdown() const { return m_countdown; }
    OstrelBackdrop* backdrop() const { return m_backdrop; }
    PageNavigator* navigator() const { return m_navigator; }
    VaultTreeList* treeList() const { return m_list; }
    SelectionBar* selectionBar() const { return m_selection.bar(); }
    QToolButton* selectionToggle() const;
    QToolButton* searchButton() const;
    SyncButton* syncButton() const;
    QToolButton* moreButton() const;
    QLabel* title() const;
    QPushButton* addButton() const { return m_addButton; }
    Page page() const;
    // The snack bar's text while one shows.
    QString snackText() const;

    // Opens the add sheet for the own tree's top.
    void addItem();
    void openSortDialog();
    // Opens the search sheet; the search button shows the accent colour while it is open.
    void openSearch();

    // "Manage access" in a secret's details, for the master; hidden while unset.
    using ManageAccess = std::function<void(const std::string& name, const std::string& nodeId)>;
    void setManageAccess(ManageAccess manageAccess);
    // The bottom bar outside selection mode (the profile tabs); the screen takes it.
    void setTabStrip(QWidget* strip);
    QWidget* tabStrip() const { return m_tabStrip; }

    // The tree of one profile tab, and what keeps its handle alive (the page takes it).
    using ProfileTree = VaultProfilePages::ProfileTree;
    using ProfileTrees = VaultProfilePages::ProfileTrees;
    // Where profile tabs get their trees; unset shows no profile pages.
    void setProfileTrees(ProfileTrees trees);
    // The listed profiles (the master's left out), one page each, and the tab to show.
    // Pages of profiles still listed are kept as they are.
    void showProfiles(std::vector<Profile> profiles, std::optional<std::string> activeTabId);
    // The page of a listed profile, or null.
    ProfileTabPage* profilePage(const std::string& profileId) const;
    // 0 for the own tree, k for the k-th profile's page.
    int shownPage() const { return m_profiles->choice().page; }
    void showSnack(const QString& text, int forMs = kSnackMs);

    // The profiles the master may add selected items to (the master's own among them or
    // not); unset offers no "Add to" in the selection bar.
    using ProfileChoices = VaultScreenSheets::ProfileChoices;
    void setProfileChoices(ProfileChoices choices);
    // The selection bar's "Add to": asks for a profile and, for one secret in folders,
    // how many of them the profile may see, then adds the selection and says how it went.
    void addSelectionToProfile();

signals:
    // A row of one of the screen's trees is being dragged (`source`: the profile whose
    // tree it is, none for the own tree), and that drag is over.
    void rowDragStarted(const std::optional<std::string>& source);
    void rowDragEnded();
    // A row came from another tab's tree, or from "My vault" into a profile's tree or
    // onto its empty page.
    void tabDropRequested(const tree_drop::TabDrop& drop);
    void folderShareRequested(const tree_drop::FolderShare& share);
    // The selection was added to the profile.
    void addedToProfile(const std::string& profileId);

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Tab follows the screen: the app bar, the list (an opened secret's controls in it),
    // "Add item", then the bar at the bottom; on a page pushed over it, that page as laid out.
    bool focusNextPrevChild(bool next) override;

private:
    void bindTree();
    void refresh();
    void placeOverlays();
    std::optional<std::string> addParent() const;
    QWidget* secretDetails(const TreeRow& row);
    // The screen speaks for the drags and cross-tree drops of each of its trees.
    void relayDrags(VaultTreeList* list);

    Inputs m_inputs;
    VaultScreenContext m_context{*this, m_inputs.session, m_inputs.routes};
    VaultScreenSheets m_sheets{m_context};
    VaultSelectionMode m_selection{m_context, m_sheets};
    VaultProfilePages* m_profiles = nullptr;
    OstrelBackdrop* m_backdrop = nullptr;
    // Loading while the tree has no rows to show yet.
    LoadingMark* m_loadingMark = nullptr;
    PageNavigator* m_navigator = nullptr;
    QWidget* m_root = nullptr;
    VaultAppBar* m_bar = nullptr;
    LockCountdown* m_countdown = nullptr;
    ManageAccess m_manageAccess;
    QPointer<QWidget> m_tabStrip;
    VaultTreePages* m_pages = nullptr;
    // The own tree's pages first, then one page per profile tab.
    QStackedWidget* m_tabPages = nullptr;
    VaultTreeList* m_list = nullptr;
    QWidget* m_bottom = nullptr;
    QVBoxLayout* m_bottomLayout = nullptr;
    QPushButton* m_addButton = nullptr;
    QLabel* m_snack = nullptr;
    QTimer m_snackTimer;
};

}  // namespace ostrel
