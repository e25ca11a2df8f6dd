#pragma once

#include "crypto/primitives/crypto_backend.h"

namespace ostrel::crypto {

// CryptoBackend over libsodium, with Debian's libargon2 for Argon2id with more than
// one lane (libsodium computes one lane only).
class DefaultCryptoBackend : public CryptoBackend {
public:
    DefaultCryptoBackend();

    Bytes aeadEncrypt(ByteView plaintext, const SecureBytes& key, ByteView associatedData,
                      std::optional<ByteView> nonce = std::nullopt) override;
    Bytes aeadDecrypt(ByteView box, const SecureBytes& key, ByteView associatedData) override;
    Bytes randomBytes(std::size_t n) override;
    Bytes blake2b(ByteView data, std::size_t length = 32) override;
    Bytes blake2bOfParts(std::span<const ByteView> parts, std::size_t length = 32) override;
    SecureBytes hkdf(ByteView info, ByteView inputKeyMaterial, ByteView salt) override;
    SecureBytes argon2id(const KdfParams& params, ByteView password, ByteView salt) override;
    SecureBytes x25519(const SecureBytes& privateKey, ByteView peerPublicKey) override;
    AsymmetricKeyPair generateX25519KeyPair() override;
    AsymmetricKeyPair generateEd25519KeyPair() override;
    AsymmetricKeyPair ed25519FromSeed(ByteView seed) override;
    Bytes sign(ByteView message, const SecureBytes& privateSeed, ByteView publicKey) override;
    bool verify(ByteView message, ByteView publicKey, ByteView signature) noexcept override;
    void aeadEncryptInPlace(std::span<std::uint8_t> box, const SecureBytes& key, ByteView associatedData) override;
    std::size_t aeadDecryptInPlace(std::span<std::uint8_t> box, const SecureBytes& key, ByteView associatedData) override;
};

// The raw constructions under the backend, exposed for known-answer tests and for
// callers that need another output length. No parameter floors are applied here.
namespace primitives {
// HKDF (RFC 5869) with HMAC-SHA-512; std::invalid_argument when length > 255 * 64.
SecureBytes hkdfSha512(ByteView inputKeyMaterial, ByteView salt, ByteView info, std::size_t length);
// Argon2id v1.3 with exactly the given lanes; std::invalid_argument on unusable input.
SecureBytes argon2idRaw(ByteView password, ByteView salt, int memoryKib, int iterations,
                        int parallelism, std::size_t tagLength = 32);
}  // namespace primitives

}  // namespace ostrel::crypto
