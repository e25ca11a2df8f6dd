#pragma once

#include "application/core/provider.h"
#include "application/data/profiles/profile.h"
#include "application/data/repositories/vault_repository.h"

#include <string>
#include <vector>

namespace ostrel {

class ActiveProfileTab;
class ItemAccessLists;
class ProviderContainer;
class SharedItemsList;
class ProfileDrops;
class ProfileVaultTree;
class ProfilesManager;
class TabDragNotifier;

// The profile operations over the open session and the repository; kept for the process.
extern const Provider<ProfilesManager> profilesManagerProvider;
// The profiles the open session can see (every profile for the master, the own one for
// a profile session, none while locked); kept, and read again whenever the session
// changes or it is invalidated.
extern const FutureProvider<std::vector<Profile>> visibleProfilesProvider;
// The profiles other than the master's that can open a node; empty unless the master is
// signed in. Dropped when unwatched.
extern const FutureProviderFamily<std::vector<Profile>, std::string> nodeAccessProvider;
// The items a profile can open, sorted by title; empty unless the master is signed in.
// Dropped when unwatched.
extern const FutureProviderFamily<std::vector<VaultRepository::SharedItem>, std::string> sharedItemsProvider;
// The tree of one profile tab: the master's view of what the profile can open. Dropped
// when unwatched; "invalidating" it loads it again in place, so the tab keeps its page.
extern const ProviderFamily<ProfileVaultTree, std::string> masterProfileViewProvider;
// The tab the vault screen shows, and the row being dragged; kept for the process.
extern const Provider<ActiveProfileTab> activeProfileTabProvider;
extern const Provider<TabDragNotifier> tabDragProvider;
// Drops of tree rows onto tabs and into other tabs' trees.
extern const Provider<ProfileDrops> profileDropsProvider;

// What the access sheets watch, over the handles above; owned by the caller.
ItemAccessLists* makeItemAccessLists(ProviderContainer& container, const std::string& nodeId);
SharedItemsList* makeSharedItemsList(ProviderContainer& container, const std::string& profileId);

}  // namespace ostrel
