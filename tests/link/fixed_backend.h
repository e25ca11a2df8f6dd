#pragma once

#include <deque>

#include "crypto/primitives/default_crypto_backend.h"

namespace ostrel::link::testing {

// The real backend, except that the X25519 pairs it hands out come from private keys
// queued by the test (the public half computed from them), and random bytes, when
// queued, come from the queue: what known-answer vectors need.
class FixedBackend : public crypto::DefaultCryptoBackend {
public:
    void queueX25519Private(Bytes privateKey) { m_x25519.push_back(std::move(privateKey)); }
    // A pair whose public key is the given bytes (a low-order point, say).
    void queueX25519Public(Bytes publicKey) { m_publicOverrides.push_back(std::move(publicKey)); }
    void queueRandom(Bytes bytes) { m_random.push_back(std::move(bytes)); }
    // The nonce of the next AEAD seal that asks for a fresh one.
    void queueNonce(Bytes nonce) { m_nonces.push_back(std::move(nonce)); }

    crypto::AsymmetricKeyPair generateX25519KeyPair() override;
    Bytes randomBytes(std::size_t n) override;
    Bytes aeadEncrypt(ByteView plaintext, const crypto::SecureBytes& key, ByteView associatedData,
                      std::optional<ByteView> nonce = std::nullopt) override;
    void aeadEncryptInPlace(std::span<std::uint8_t> box, const crypto::SecureBytes& key, ByteView associatedData) override;

private:
    std::deque<Bytes> m_x25519;
    std::deque<Bytes> m_publicOverrides;
    std::deque<Bytes> m_random;
    std::deque<Bytes> m_nonces;
};

}  // namespace ostrel::link::testing
