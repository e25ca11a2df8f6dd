#pragma once

#include <optional>
#include <string_view>

#include "crypto/primitives/asymmetric_key_pair.h"
#include "crypto/primitives/secure_bytes.h"
#include "crypto/vault/grant_meta.h"
#include "crypto/vault/grant_record.h"
#include "crypto/vault/identity.h"

namespace ostrel {

namespace crypto {
class CryptoBackend;
}

// Seals and opens the two boxes of a grant (its metadata and, for a content grant, the
// node key) in the stored sealed-box format: ephemeral public key ‖ nonce ‖ ciphertext ‖
// tag, the box key derived from X25519 of the ephemeral and the recipient key.
//
// Both boxes of a grant sealed here share one ephemeral key pair (each with its own random
// nonce and its own associated data), so the opener derives one shared secret instead of
// two: every grant costs one X25519 to open instead of two. The boxes stay exactly what the
// plain sealed-box open reads, so older builds and peers open them unchanged, and grants
// sealed with two ephemeral keys still open here (at the old cost).
//
// Pure functions of their arguments: safe on worker threads over owned copies.
namespace grant_boxes {

// A grant of the node to the identity: content when a node key is given, structural
// otherwise. Same row format as every other grant.
crypto::GrantRecord seal(crypto::CryptoBackend& backend, const crypto::Identity& identity,
                         const crypto::GrantMeta& meta, std::string_view nodeId, const crypto::SecureBytes* nodeKey,
                         std::int64_t updatedAt);

struct Opened {
    crypto::GrantMeta meta;
    // Absent for a structural grant.
    std::optional<crypto::SecureBytes> key;
};
// Both boxes of the grant with the recipient's key pair. DecryptionFailure (the one
// failure of every bad box) for a box that does not open or a grant of a newer scheme.
Opened open(crypto::CryptoBackend& backend, const crypto::AsymmetricKeyPair& recipient,
            const crypto::GrantRecord& grant);

}  // namespace grant_boxes

}  // namespace ostrel
