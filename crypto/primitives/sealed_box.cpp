/*
 * Encrypts to an X25519 public key under a key pair made for that one box, so the box itself names
 * no sender. Both directions derive the AEAD key alike: X25519 gives a shared secret, and hkdf
 * mixes it with the label and both public keys. seal puts the ephemeral public key in front of the
 * AEAD output; open cuts it off to rebuild the key.
 */
#include "crypto/primitives/sealed_box.h"

#include <string>

#include "crypto/model/domain_labels.h"
#include "crypto/primitives/crypto_backend.h"
#include "crypto/primitives/crypto_errors.h"

namespace ostrel::crypto {

namespace {
constexpr std::size_t kPublicKeyBytes = 32;

// Destroys the listed buffers however the scope is left.
struct DestroyOnExit {
    std::initializer_list<SecureBytes*> items;
    ~DestroyOnExit() {
        for (SecureBytes* s : items) s->destroy();
    }
};
}  // namespace

ByteView SealedBox::info() {
    // Static, so the returned view stays valid after the call. Changing either label makes
    // existing boxes impossible to open.
    static const Bytes kInfo = toBytes(std::string(labels::kDomain) + "/" + std::string(labels::kSealedBox));
    return kInfo;
}

Bytes SealedBox::seal(ByteView associatedData, CryptoBackend& backend, ByteView plaintext,
                      ByteView recipientPublicKey) {
    if (recipientPublicKey.size() != kPublicKeyBytes) {
        throw InvalidParametersError("recipient public key must be 32 bytes");
    }
    AsymmetricKeyPair ephemeral = backend.generateX25519KeyPair();
    SecureBytes shared;
    SecureBytes key;
    // Declared after the buffers it points to, so it runs before their destructors, also when a
    // backend call throws.
    DestroyOnExit guard{{&ephemeral.privateKey, &shared, &key}};
    shared = backend.x25519(ephemeral.privateKey, recipientPublicKey);
    key = backend.hkdf(info(), shared.bytes(), concat(ephemeral.publicKey, recipientPublicKey));
    const Bytes box = backend.aeadEncrypt(plaintext, key, associatedData);
    return concat(ephemeral.publicKey, box);
}

Bytes SealedBox::open(ByteView associatedData, CryptoBackend& backend, const AsymmetricKeyPair& recipient,
                      ByteView box) {
    // Exactly 32 bytes is refused too, as nothing would be left to decrypt; sealing an empty
    // plaintext already gives 72.
    if (box.size() <= kPublicKeyBytes) throw DecryptionFailure();
    const ByteView ephemeralPublic = box.first(kPublicKeyBytes);
    SecureBytes shared;
    SecureBytes key;
    DestroyOnExit guard{{&shared, &key}};
    try {
        shared = backend.x25519(recipient.privateKey, ephemeralPublic);
    } catch (const InvalidParametersError&) {
        // A low-order ephemeral key can only come from a forged box.
        throw DecryptionFailure();
    }
    // Same salt order as in seal, ephemeral key first; swapping them in one place would give a
    // different key.
    key = backend.hkdf(info(), shared.bytes(), concat(ephemeralPublic, recipient.publicKey));
    return backend.aeadDecrypt(box.subspan(kPublicKeyBytes), key, associatedData);
}

}  // namespace ostrel::crypto
