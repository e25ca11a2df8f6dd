/*
 * Replaces the random parts of the real crypto backend with values queued by a test. Each override
 * looks at its queues first, takes the front entry, and falls back to the default implementation
 * when nothing is queued. Entries are used once, in the order they were queued, so a test has to
 * queue them in the order the code under test asks.
 */
#include "tests/link/fixed_backend.h"

#include <stdexcept>

#include "tests/link/link_test_support.h"

namespace ostrel::link::testing {

// Public overrides win over queued private keys. Such a pair keeps a freshly generated private key
// that does not match its public half.
crypto::AsymmetricKeyPair FixedBackend::generateX25519KeyPair() {
    if (!m_publicOverrides.empty()) {
        crypto::AsymmetricKeyPair pair = DefaultCryptoBackend::generateX25519KeyPair();
        pair.publicKey = std::move(m_publicOverrides.front());
        m_publicOverrides.pop_front();
        return pair;
    }
    if (m_x25519.empty()) return DefaultCryptoBackend::generateX25519KeyPair();
    crypto::AsymmetricKeyPair pair;
    pair.privateKey = crypto::SecureBytes(std::move(m_x25519.front()));
    m_x25519.pop_front();
    pair.publicKey = x25519PublicKey(*this, pair.privateKey);
    return pair;
}

Bytes FixedBackend::randomBytes(std::size_t n) {
    if (m_random.empty()) return DefaultCryptoBackend::randomBytes(n);
    Bytes out = std::move(m_random.front());
    m_random.pop_front();
    // The entry has already left the queue when this throws, so a wrong length is reported at the
    // first mismatched request instead of shifting later values.
    if (out.size() != n) throw std::logic_error("queued random bytes of the wrong length");
    return out;
}

}  // namespace ostrel::link::testing

namespace ostrel::link::testing {

Bytes FixedBackend::aeadEncrypt(ByteView plaintext, const crypto::SecureBytes& key, ByteView associatedData,
                                std::optional<ByteView> nonce) {
    // A nonce given by the caller leaves the queue untouched.
    if (nonce || m_nonces.empty()) return DefaultCryptoBackend::aeadEncrypt(plaintext, key, associatedData, nonce);
    const Bytes queued = std::move(m_nonces.front());
    m_nonces.pop_front();
    return DefaultCryptoBackend::aeadEncrypt(plaintext, key, associatedData, ByteView(queued));
}

void FixedBackend::aeadEncryptInPlace(std::span<std::uint8_t> box, const crypto::SecureBytes& key,
                                      ByteView associatedData) {
    // A queued nonce is honoured through the copying form, which takes it from the queue.
    if (m_nonces.empty()) return DefaultCryptoBackend::aeadEncryptInPlace(box, key, associatedData);
    // Naming the base class explicitly skips the default backend's in-place version, which would
    // not consult the queue.
    CryptoBackend::aeadEncryptInPlace(box, key, associatedData);
}

}  // namespace ostrel::link::testing
