#pragma once

#include <variant>

#include "crypto/vault/vault_session.h"

namespace ostrel::crypto {

// An ordinary credential opened the vault.
struct UnlockSuccess {
    VaultSession session;
};
// A decoy credential: the session opens the decoy vault.
struct UnlockDecoy {
    VaultSession session;
};
// A profile's delete-all credential: the session reaches what that credential may delete.
struct UnlockScopedDuress {
    VaultSession session;
};
// The master delete-all credential. Carries no session; its KEK is already destroyed.
struct UnlockDuress {};
// No method opened (or its identity is gone).
struct UnlockFailure {};

using UnlockOutcome = std::variant<UnlockSuccess, UnlockDecoy, UnlockScopedDuress, UnlockDuress, UnlockFailure>;

}  // namespace ostrel::crypto
