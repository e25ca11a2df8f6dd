#pragma once

#include "application/data/repositories/vault_state_error.h"

namespace ostrel {

// A job over a session's read model ran while the session was closed: it stopped, and
// nothing it opened was kept.
class SessionClosed : public VaultStateError {
public:
    SessionClosed();
};

}  // namespace ostrel
