/*
 * Seals a node's meta, and its key if one is given, to a recipient's public key, and opens such
 * grants again. Sealing makes one ephemeral key pair per grant and one box key for both boxes,
 * each of which starts with the 32-byte ephemeral public key. Opening compares these prefixes: if
 * they match it does one key agreement for both, and otherwise hands each box to SealedBox. The
 * additional data is built from the identity and node ids, so both sides must use the same ids.
 */
#include "application/data/repositories/grant_boxes.h"

#include <algorithm>
#include <string>

#include "crypto/model/aad.h"
#include "crypto/model/domain_labels.h"
#include "crypto/primitives/crypto_backend.h"
#include "crypto/primitives/crypto_errors.h"
#include "crypto/primitives/sealed_box.h"
#include "crypto/common/scope_exit.h"

namespace ostrel::grant_boxes {

namespace {

using crypto::SecureBytes;

constexpr std::size_t kPublicKeyBytes = 32;

// The sealed box's key-derivation label; fixed forever by the stored format.
ByteView boxInfo() {
    // Static, so that the returned view stays valid after the call.
    static const Bytes kInfo =
        toBytes(std::string(crypto::labels::kDomain) + "/" + std::string(crypto::labels::kSealedBox));
    return kInfo;
}

SecureBytes boxKey(crypto::CryptoBackend& backend, const SecureBytes& shared, ByteView ephemeralPublic,
                   ByteView recipientPublic) {
    // Both sides must join the public keys in this order, ephemeral first, or they derive
    // different keys.
    return backend.hkdf(boxInfo(), shared.bytes(), concat(ephemeralPublic, recipientPublic));
}

}  // namespace

crypto::GrantRecord seal(crypto::CryptoBackend& backend, const crypto::Identity& identity,
                         const crypto::GrantMeta& meta, std::string_view nodeId, const SecureBytes* nodeKey,
                         std::int64_t updatedAt) {
    if (identity.publicKey.size() != kPublicKeyBytes) {
        throw crypto::InvalidParametersError("recipient public key must be 32 bytes");
    }
    crypto::AsymmetricKeyPair ephemeral = backend.generateX25519KeyPair();
    SecureBytes shared;
    SecureBytes key;
    // Set up while the secrets are still empty, so they are destroyed also when the key agreement
    // or an encryption throws.
    crypto::ScopeExit destroy([&] {
        ephemeral.destroy();
        shared.destroy();
        key.destroy();
    });
    shared = backend.x25519(ephemeral.privateKey, identity.publicKey);
    key = boxKey(backend, shared, ephemeral.publicKey, identity.publicKey);

    crypto::GrantRecord grant;
    grant.credentialId = identity.id;
    grant.nodeId = std::string(nodeId);
    grant.version = crypto::GrantRecord::kVersionSealedBox;
    grant.updatedAt = updatedAt;
    // Each box gets its own random nonce under the shared box key.
    grant.sealedMeta = concat(ephemeral.publicKey,
                              backend.aeadEncrypt(meta.encode(), key, crypto::Aad::grantMeta(identity.id, nodeId)));
    // A null node key makes a structural grant, which carries the meta but no key.
    if (nodeKey != nullptr) {
        // The ephemeral key is repeated in front of this box too; the match with the meta box is
        // what lets open() share one agreement.
        grant.sealedKey = concat(ephemeral.publicKey,
                                 backend.aeadEncrypt(nodeKey->bytes(), key, crypto::Aad::grant(identity.id, nodeId)));
        grant.kind = crypto::GrantKind::content;
    } else {
        grant.kind = crypto::GrantKind::structural;
    }
    return grant;
}

Opened open(crypto::CryptoBackend& backend, const crypto::AsymmetricKeyPair& recipient,
            const crypto::GrantRecord& grant) {
    // Hybrid and later versions are turned away before their bytes are read as this format.
    if (grant.version >= crypto::GrantRecord::kVersionHybrid) throw crypto::DecryptionFailure();
    const Bytes metaAad = crypto::Aad::grantMeta(grant.credentialId, grant.nodeId);
    const Bytes keyAad = crypto::Aad::grant(grant.credentialId, grant.nodeId);
    const ByteView metaBox = grant.sealedMeta;
    // The sizes are tested before the comparison, which reads 32 bytes of each box, and they also
    // keep the later subspan calls in range.
    const bool shareEphemeral = grant.sealedKey && metaBox.size() > kPublicKeyBytes &&
                                grant.sealedKey->size() > kPublicKeyBytes &&
                                std::equal(metaBox.begin(), metaBox.begin() + kPublicKeyBytes,
                                           grant.sealedKey->begin());
    if (!shareEphemeral) {
        // Two ephemeral keys (or a structural grant): each box on its own.
        Opened opened{crypto::GrantMeta::decode(crypto::SealedBox::open(metaAad, backend, recipient, metaBox)),
                      std::nullopt};
        if (grant.sealedKey) {
            opened.key = SecureBytes::take(crypto::SealedBox::open(keyAad, backend, recipient, *grant.sealedKey));
        }
        return opened;
    }

    const ByteView ephemeralPublic = metaBox.first(kPublicKeyBytes);
    SecureBytes shared;
    SecureBytes key;
    crypto::ScopeExit destroy([&] {
        shared.destroy();
        key.destroy();
    });
    try {
        shared = backend.x25519(recipient.privateKey, ephemeralPublic);
    } catch (const crypto::InvalidParametersError&) {
        // A low-order ephemeral key can only come from a forged box.
        throw crypto::DecryptionFailure();
    }
    key = boxKey(backend, shared, ephemeralPublic, recipient.publicKey);
    // The prefix is cut off first, as only the rest is ciphertext. Each box needs its own
    // additional data, so meta and key cannot be swapped.
    Opened opened{crypto::GrantMeta::decode(backend.aeadDecrypt(metaBox.subspan(kPublicKeyBytes), key, metaAad)),
                  std::nullopt};
    opened.key = SecureBytes::take(
        backend.aeadDecrypt(ByteView(*grant.sealedKey).subspan(kPublicKeyBytes), key, keyAad));
    return opened;
}

}  // namespace ostrel::grant_boxes
