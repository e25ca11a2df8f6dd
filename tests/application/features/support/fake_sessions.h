#pragma once

#include "crypto/primitives/default_crypto_backend.h"
#include "crypto/vault/vault_session.h"

#include <string>

namespace ostrel::test {

// An open session over random keys, labelled so tests can tell sessions apart; made
// without key derivation.
crypto::VaultSession fakeSession(const std::string& label);

}  // namespace ostrel::test
