#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "crypto/primitives/bytes.h"
#include "crypto/vault/vault_enums.h"

namespace ostrel::crypto {

// A grant row: one identity's access to one node (key = credential id + node id).
struct GrantRecord {
    // Sealing schemes: 1 = SealedBox (X25519); 2 = a hybrid X25519 + ML-KEM box that this
    // program does not implement and refuses to open.
    static constexpr std::int64_t kVersionSealedBox = 1;
    static constexpr std::int64_t kVersionHybrid = 2;

    std::string credentialId;
    // A node id, or a pseudo-node id such as "account.authority.v1".
    std::string nodeId;
    // content when sealedKey is present, structural when not.
    GrantKind kind = GrantKind::structural;
    // Rows without a value read as 1.
    std::int64_t version = kVersionSealedBox;
    // SealedBox of the UTF-8 JSON of the GrantMeta.
    Bytes sealedMeta;
    // SealedBox of the 32-byte node key.
    std::optional<Bytes> sealedKey;
    // Ordering stamp chosen by the writer; rows without a value read as 0.
    std::int64_t updatedAt = 0;

    bool operator==(const GrantRecord&) const = default;
};

}  // namespace ostrel::crypto
