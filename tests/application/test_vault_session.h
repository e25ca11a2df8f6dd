#pragma once

#include "crypto/primitives/crypto_backend.h"
#include "crypto/vault/vault_session.h"

#include <string>

namespace ostrel::test {

// An open session over fresh random keys, without a vault behind it: enough for code
// that holds, hands over and destroys sessions.
crypto::VaultSession makeVaultSession(crypto::CryptoBackend& backend,
                                      const std::string& identityId = "identity");

}  // namespace ostrel::test
