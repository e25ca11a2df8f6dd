#pragma once

#include "application/core/provider.h"

#include <memory>

namespace ostrel {

class ProviderContainer;
class RowValues;
class Session;
class VaultTree;
class VaultTreeServices;

// A tree's services over the composition root's handles and the session holder.
std::shared_ptr<VaultTreeServices> makeShellVaultTreeServices(ProviderContainer& container,
                                                              std::shared_ptr<Session> session);

// The application-wide vault tree over the open session, built again (a new holder,
// the old one disposed with its keys) whenever the session opens, changes or closes.
extern const Provider<VaultTree> vaultTreeProvider;

// The names of the profiles that can open each row's node, while the setting that shows
// them is on and the master is signed in; empty otherwise. Dropped when unwatched.
extern const Provider<RowValues> profileChipsProvider;
// The folder paths of every place each row's node is linked from. Dropped when unwatched.
extern const Provider<RowValues> linkedPathsProvider;

}  // namespace ostrel
