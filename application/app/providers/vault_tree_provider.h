#pragma once

#include "application/core/provider.h"

namespace ostrel {

class VaultTree;

// The application-wide vault tree over the open session, built again (a new holder,
// the old one disposed with its keys) whenever the session opens, changes or closes.
extern const Provider<VaultTree> vaultTreeProvider;

}  // namespace ostrel
