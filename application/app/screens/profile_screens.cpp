/*
 * Connects profiles to the vault screen: the tab strip, a tree per profile, drags between trees,
 * and the sheets for access. attachProfileActions is the way in; it gives each screen the access
 * action and adds the tabs and "Add to" only for a master session. Profile changes arrive through
 * a listener on the visible profiles, whose follow function filters out the master and pushes the
 * rest to the widget. Listeners close when a QObject tied to the widget is destroyed. The history
 * page and the sheets are built independently of this.
 */
#include "application/app/screens/profile_screens.h"

#include "application/app/providers/profiles_providers.h"
#include "application/app/providers/providers.h"
#include "application/core/async/detach.h"
#include "application/core/provider_container.h"
#include "application/data/history/history_event.h"
#include "application/features/history/view/history_screen.h"
#include "application/features/profiles/controller/profile_drops.h"
#include "application/features/profiles/controller/profile_tab_state.h"
#include "application/features/profiles/controller/profiles_manager.h"
#include "application/features/profiles/view/access_sheets.h"
#include "application/features/profiles/view/profile_tabs_bar.h"
#include "application/features/vault/controller/profile_vault_tree.h"
#include "application/shell/session/session.h"
#include "application/shell/settings/settings.h"
#include "application/features/vault/view/vault_screen.h"
#include "application/core/time_providers.h"

#include <QPointer>

namespace ostrel {

ProfileTabsBar* makeProfileTabsBar(ProviderContainer& container, QWidget* screen,
                                   std::function<void(const QString&)> tell) {
    ProfileTabsBar::Inputs inputs;
    inputs.active = new HolderWatch<ActiveProfileTab>(container, activeProfileTabProvider);
    inputs.drag = new HolderWatch<TabDragNotifier>(container, tabDragProvider);
    inputs.drops = container.read(profileDropsProvider);
    inputs.manager = container.read(profilesManagerProvider);
    inputs.timers = container.read(timersProvider);
    inputs.settings = container.read(settingsProvider);
    // Questions may be asked after the screen has gone, so they hold it weakly; this pointer then
    // reads as null.
    QPointer<QWidget> shown(screen);
    inputs.questions = [shown, tell] { return screenDropQuestions(shown, tell); };
    auto* bar = new ProfileTabsBar(std::move(inputs));
    // The tabs follow the profiles other than the master's, in their order.
    QPointer<ProfileTabsBar> alive(bar);
    QPointer<ProviderContainer> root(&container);
    auto follow = [alive, root] {
        if (!alive || !root) return;
        const AsyncValue<std::vector<Profile>> profiles = root->state(visibleProfilesProvider);
        // While the profiles are loading or failed without a value, the tabs stay as they were
        // instead of being emptied.
        if (!profiles.hasValue() || !profiles.value) return;
        std::vector<Profile> others;
        // Keeps the order and leaves out the master: from master, A, B the strip gets A, B; with
        // the master alone it gets an empty list.
        for (const Profile& profile : *profiles.value)
            if (!profile.isMaster) others.push_back(profile);
        alive->setProfiles(std::move(others));
    };
    // A child of the bar whose only task is to die with it: its destroyed signal closes the
    // subscription, so the container stops calling follow for a bar that is gone.
    auto* watch = new QObject(bar);
    // Shared because the closing lambda has to hold it; that lambda keeps the subscription in
    // existence after this function returns.
    auto subscription = std::make_shared<ProviderSubscription>(container.listen(visibleProfilesProvider, follow));
    QObject::connect(watch, &QObject::destroyed, [subscription] { subscription->close(); });
    // Fills the tabs from the state already there, without waiting for the next change.
    follow();
    return bar;
}

namespace {

// Rows dragged on the master's screen: the tabs learn where a drag began (so they take
// it, and switch when it hovers), and drops that cross trees go to the profile drops,
// which ask and tell over the screen.
void attachProfileDrops(ProviderContainer& container, VaultScreen* screen) {
    std::shared_ptr<TabDragNotifier> drag = container.read(tabDragProvider);
    std::shared_ptr<ProfileDrops> drops = container.read(profileDropsProvider);
    QPointer<VaultScreen> shown(screen);
    // Makes a new set of questions for each drop. The check inside matters because a message may
    // come after the screen was closed.
    auto questions = [shown] {
        return screenDropQuestions(shown, [shown](const QString& text) {
            if (shown) shown->showSnack(text);
        });
    };
    QObject::connect(screen, &VaultScreen::rowDragStarted, screen,
                     [drag](const std::optional<std::string>& source) { drag->begin(source); });
    QObject::connect(screen, &VaultScreen::rowDragEnded, screen, [drag] { drag->end(); });
    QObject::connect(screen, &VaultScreen::tabDropRequested, screen,
                     [shown, drops, questions](const tree_drop::TabDrop& drop) {
                         detach(shown, drops->handleTabDrop(questions(), drop.nodeId, drop.source, drop.target,
                                                            drop.folderId));
                     });
    QObject::connect(screen, &VaultScreen::folderShareRequested, screen,
                     [shown, drops, questions](const tree_drop::FolderShare& share) {
                         // The folder id comes before the node id here, the reverse of the tab
                         // drop above.
                         detach(shown,
                                drops->handleFolderShare(questions(), share.folderId, share.nodeId, share.profileId));
                     });
}

// The pointer is a by-value parameter and so lives in the coroutine frame, independent of the
// lambda that made the call. A vanished container or a null result gives an empty list, not an
// error.
QCoro::Task<std::vector<Profile>> visibleProfiles(QPointer<ProviderContainer> root) {
    if (!root) co_return std::vector<Profile>();
    QCoro::Task<std::shared_ptr<std::vector<Profile>>> reading = root->future(visibleProfilesProvider);
    std::shared_ptr<std::vector<Profile>> profiles = co_await std::move(reading);
    co_return profiles ? std::vector<Profile>(*profiles) : std::vector<Profile>();
}

// "Add to" in the master's selection bar offers the visible profiles; what it added
// shows in the profile's tab and shared items at once.
void attachAddToProfile(ProviderContainer& container, VaultScreen* screen) {
    QPointer<ProviderContainer> root(&container);
    screen->setProfileChoices([root] { return visibleProfiles(root); });
    QObject::connect(screen, &VaultScreen::addedToProfile, screen, [root](const std::string& profileId) {
        if (!root) return;
        const auto& view = masterProfileViewProvider(profileId);
        // Reloads the profile's tree only if something already uses it; a tab that was not opened
        // has no tree to refresh.
        if (root->isAlive(view)) {
            std::shared_ptr<ProfileVaultTree> tree = root->read(view);
            detach(tree.get(), tree->reload());
        }
        // Done whether or not the tree is alive, so the shared items are read anew when next asked
        // for.
        root->invalidate(sharedItemsProvider(profileId));
    });
}

// The master's screen gets the tab strip and a page per profile tab, both following the
// visible profiles and the active tab.
void attachProfileTabs(ProviderContainer& container, VaultScreen* screen) {
    QPointer<ProviderContainer> root(&container);
    QPointer<VaultScreen> shown(screen);
    screen->setProfileTrees([root](const std::string& profileId) {
        VaultScreen::ProfileTree made;
        if (!root) return made;
        // Made without a parent and handed over as keepAlive, so the tree's provider is watched
        // for as long as the receiver keeps that object. A vanished container gives the empty
        // result above instead.
        auto* watch = new HolderWatch<ProfileVaultTree>(*root, masterProfileViewProvider(profileId));
        made.tree = watch->holder();
        made.keepAlive = watch;
        return made;
    });
    screen->setTabStrip(makeProfileTabsBar(container, screen, [shown](const QString& text) {
        if (shown) shown->showSnack(text);
    }));
    attachProfileDrops(container, screen);
    // Parented to the screen, so it goes when the screen goes, and its destroyed signal then
    // closes the profile subscription below.
    auto* active = new HolderWatch<ActiveProfileTab>(container, activeProfileTabProvider, screen);
    auto follow = [root, shown, active] {
        if (!root || !shown) return;
        const AsyncValue<std::vector<Profile>> profiles = root->state(visibleProfilesProvider);
        // Unlike the tab strip, the screen is updated even when the profiles have no value: it
        // then gets an empty list with the active tab.
        std::vector<Profile> others;
        if (profiles.hasValue() && profiles.value)
            for (const Profile& profile : *profiles.value)
                if (!profile.isMaster) others.push_back(profile);
        shown->showProfiles(std::move(others), active->holder()->state());
    };
    // Two sources run the same function, a change of tab here and a change of profiles below, so
    // each update carries the current state of both.
    QObject::connect(active, &HolderWatchBase::changed, screen, follow);
    auto subscription = std::make_shared<ProviderSubscription>(container.listen(visibleProfilesProvider, follow));
    QObject::connect(active, &QObject::destroyed, [subscription] { subscription->close(); });
    follow();
}

}  // namespace

void attachProfileActions(ProviderContainer& container, VaultScreen* screen) {
    QPointer<ProviderContainer> root(&container);
    QPointer<VaultScreen> shown(screen);
    screen->setManageAccess([root, shown](const std::string& name, const std::string& nodeId) {
        if (root && shown) openItemAccessSheet(*root, shown, QString::fromStdString(name), nodeId);
    });
    std::shared_ptr<Session> session = container.read(sessionProvider);
    // Tested once, when the screen is built, and in this order because the state is null while no
    // session is open. A session that opens later gets no tabs until this is called again for a
    // screen.
    if (session && session->state() && session->state()->payload().isMaster) {
        attachProfileTabs(container, screen);
        attachAddToProfile(container, screen);
    }
}

void openItemAccessSheet(ProviderContainer& container, QWidget* anchor, QString itemName, std::string nodeId) {
    // The node id goes to two calls in one argument list and is therefore not moved: the order of
    // evaluation is unspecified, so a move into one could leave the other an empty string.
    detach(anchor, showItemAccessSheet(anchor, container.read(profilesManagerProvider),
                                       makeItemAccessLists(container, nodeId), std::move(itemName), nodeId));
}

void openSharedItemsSheet(ProviderContainer& container, QWidget* anchor, const Profile& profile) {
    detach(anchor, showSharedItemsSheet(anchor, container.read(profilesManagerProvider),
                                        makeSharedItemsList(container, profile.id), profile));
}

HistoryScreen* makeHistoryScreen(ProviderContainer& container) {
    QPointer<ProviderContainer> root(&container);
    return new HistoryScreen(
        [root]() -> QCoro::Task<std::vector<HistoryEvent>> {
            // A vanished container shows as an empty history here, whereas the devices screen's
            // reader throws.
            if (!root) co_return std::vector<HistoryEvent>();
            // Has to come before the future, which could otherwise return the events read last
            // time.
            root->invalidate(connectionHistoryProvider);
            QCoro::Task<std::shared_ptr<std::vector<HistoryEvent>>> reading = root->future(connectionHistoryProvider);
            std::shared_ptr<std::vector<HistoryEvent>> events = co_await std::move(reading);
            co_return std::vector<HistoryEvent>(*events);
        },
        container.read(clockProvider));
}

}  // namespace ostrel
