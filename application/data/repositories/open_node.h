#pragma once

#include <string>
#include <vector>

#include "crypto/primitives/secure_bytes.h"
#include "crypto/vault/node_payload.h"
#include "domain/entities/secret_field.h"

namespace ostrel {

// A decrypted node as the repository hands it out. The key belongs to whoever holds the
// OpenNode: the repository never destroys a key it has handed out, and the holder
// re-seals later edits with it. Move-only, like the key.
struct OpenNode {
    std::string id;
    crypto::NodePayload payload;
    crypto::SecureBytes key;

    // The payload's fields that are not marked deleted, in stored order, decoded afresh
    // on every call. A malformed stored field throws as SecretField::fromJson does.
    std::vector<domain::SecretField> fields() const;

    // An independent copy, key included.
    OpenNode clone() const { return OpenNode{id, payload, key.clone()}; }
};

}  // namespace ostrel
