#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>

#include "crypto/model/kdf_params.h"
#include "crypto/primitives/aead_stream.h"
#include "crypto/primitives/asymmetric_key_pair.h"
#include "crypto/primitives/bytes.h"
#include "crypto/primitives/secure_bytes.h"

namespace ostrel::crypto {

// The one door to every primitive. Synchronous and free of Qt: the application moves
// Argon2id onto a worker thread itself. Holds no mutable state, so one instance
// serves the whole process.
class CryptoBackend {
public:
    virtual ~CryptoBackend() = default;

    static constexpr std::size_t kNonceBytes = 24;
    static constexpr std::size_t kTagBytes = 16;
    static constexpr std::size_t kKeyBytes = 32;

    // nonce (24) ‖ ciphertext ‖ tag (16). std::invalid_argument "nonce must be 24 bytes"
    // is checked before the key (KeyDestroyedError).
    virtual Bytes aeadEncrypt(ByteView plaintext, const SecureBytes& key, ByteView associatedData,
                              std::optional<ByteView> nonce = std::nullopt) = 0;
    // DecryptionFailure for every bad box; KeyDestroyedError passes through.
    virtual Bytes aeadDecrypt(ByteView box, const SecureBytes& key, ByteView associatedData) = 0;
    virtual Bytes randomBytes(std::size_t n) = 0;
    // The first `length` bytes of the 64-byte BLAKE2b-512 digest (all 64 when length >= 64).
    virtual Bytes blake2b(ByteView data, std::size_t length = 32) = 0;
    // blake2b of the parts' concatenation, for parts that are key material: they are hashed
    // one after another, never joined in a buffer. This fallback for other backends joins
    // them in memory that is zeroed afterwards.
    virtual Bytes blake2bOfParts(std::span<const ByteView> parts, std::size_t length = 32) {
        std::size_t total = 0;
        for (ByteView part : parts) total += part.size();
        SecureBytes joined = SecureBytes::zeros(total);
        std::uint8_t* at = total == 0 ? nullptr : joined.mutableData();
        for (ByteView part : parts) {
            if (!part.empty()) at = std::copy(part.begin(), part.end(), at);
        }
        return blake2b(joined.bytes(), length);
    }
    // HKDF-SHA-512 to 32 bytes.
    virtual SecureBytes hkdf(ByteView info, ByteView inputKeyMaterial, ByteView salt) = 0;
    // Validates the parameters, then Argon2id with a 32-byte tag.
    virtual SecureBytes argon2id(const KdfParams& params, ByteView password, ByteView salt) = 0;
    virtual SecureBytes x25519(const SecureBytes& privateKey, ByteView peerPublicKey) = 0;
    virtual AsymmetricKeyPair generateX25519KeyPair() = 0;
    virtual AsymmetricKeyPair generateEd25519KeyPair() = 0;
    virtual AsymmetricKeyPair ed25519FromSeed(ByteView seed) = 0;
    virtual Bytes sign(ByteView message, const SecureBytes& privateSeed, ByteView publicKey) = 0;
    // Never throws: any failure is false.
    virtual bool verify(ByteView message, ByteView publicKey, ByteView signature) noexcept = 0;

    // The AEAD where the bytes lie, for buffers too large to copy: `box` is nonce (24) ‖
    // text ‖ room for the tag (16). The seal draws a fresh nonce into the first 24 bytes
    // and encrypts the text in place; the open leaves the plaintext at box[24, size - 16)
    // and returns its length, and leaves a box that does not open unchanged. Failures as
    // above; std::invalid_argument when a box to seal is shorter than 40 bytes. These
    // defaults go through the copying forms.
    virtual void aeadEncryptInPlace(std::span<std::uint8_t> box, const SecureBytes& key, ByteView associatedData) {
        if (box.size() < kNonceBytes + kTagBytes) throw std::invalid_argument("box must hold a nonce and a tag");
        const Bytes sealed = aeadEncrypt(box.subspan(kNonceBytes, box.size() - kNonceBytes - kTagBytes), key, associatedData);
        std::copy(sealed.begin(), sealed.end(), box.begin());
    }
    virtual std::size_t aeadDecryptInPlace(std::span<std::uint8_t> box, const SecureBytes& key, ByteView associatedData) {
        const Bytes plain = aeadDecrypt(box, key, associatedData);
        std::copy(plain.begin(), plain.end(), box.begin() + kNonceBytes);
        return plain.size();
    }

    // The AEAD a piece at a time, for a box that goes out while it is being sealed or is
    // opened while it comes in (see AeadStreamSealer and AeadStreamOpener). The sealer
    // draws a fresh nonce into `nonce` (24 bytes, std::invalid_argument otherwise).
    virtual std::unique_ptr<AeadStreamSealer> aeadSealStream(std::span<std::uint8_t> nonce, const SecureBytes& key,
                                                             ByteView associatedData) {
        if (nonce.size() != kNonceBytes) throw std::invalid_argument("nonce must be 24 bytes");
        const Bytes fresh = randomBytes(kNonceBytes);
        std::copy(fresh.begin(), fresh.end(), nonce.begin());
        return std::make_unique<AeadStreamSealer>(key, nonce, associatedData);
    }
    virtual std::unique_ptr<AeadStreamDecrypter> aeadDecryptStream(const SecureBytes& key, ByteView associatedData) {
        return std::make_unique<AeadStreamDecrypter>(key, associatedData);
    }
    virtual std::unique_ptr<AeadStreamOpener> aeadOpenStream(const SecureBytes& key, ByteView associatedData,
                                                             Bytes room = {}) {
        return std::make_unique<AeadStreamOpener>(key, associatedData, std::move(room));
    }
};

}  // namespace ostrel::crypto
