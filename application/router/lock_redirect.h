#pragma once

#include "application/router/vault_lock_state.h"

#include <QString>

#include <optional>

namespace ostrel {

// Where a navigation to `location` goes instead while the lock state is `state`, or
// nothing to stay. Every lock state owns one location; an unlocked vault also keeps
// showing "/removed" when it is there.
std::optional<QString> lockRedirect(const VaultLockState& state, const QString& location);

// The location that belongs to a lock state.
QString routeOf(const VaultLockState& state);

}  // namespace ostrel
