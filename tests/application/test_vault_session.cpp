/*
 * Builds a master session from a newly generated key pair and 32 random bytes, so no stored vault
 * is needed.
 */
#include "tests/application/test_vault_session.h"

namespace ostrel::test {

crypto::VaultSession makeVaultSession(crypto::CryptoBackend& backend,
                                      const std::string& identityId) {
    crypto::AsymmetricKeyPair pair = backend.generateX25519KeyPair();
    crypto::IdentityPayload payload;
    payload.label = "Master password";
    payload.isMaster = true;
    // Cloned because the pair, private key included, is moved into the session below.
    payload.secretKey = pair.privateKey.clone();
    return crypto::VaultSession(identityId, "method-" + identityId, std::move(payload), backend,
                                crypto::SecureBytes::take(backend.randomBytes(32)),
                                std::move(pair));
}

}  // namespace ostrel::test
