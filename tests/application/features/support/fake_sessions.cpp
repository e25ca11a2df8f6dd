/*
 * Builds a session straight from random ids and keys, with no vault or database behind it.
 */
#include "tests/application/features/support/fake_sessions.h"

#include "crypto/model/ids.h"

namespace ostrel::test {

crypto::VaultSession fakeSession(const std::string& label) {
    // Static, so the backend passed to each session lasts until the program ends.
    static crypto::DefaultCryptoBackend backend;
    crypto::AsymmetricKeyPair pair = backend.generateX25519KeyPair();
    crypto::IdentityPayload payload;
    payload.label = label;
    // A clone, because the pair itself is moved into the session below.
    payload.secretKey = pair.privateKey.clone();
    return crypto::VaultSession(crypto::Ids::generate(backend), crypto::Ids::generate(backend), std::move(payload),
                                backend, crypto::SecureBytes::take(backend.randomBytes(32)), std::move(pair));
}

}  // namespace ostrel::test
