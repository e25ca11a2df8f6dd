#pragma once

#include <string>
#include <vector>

#include "application/data/repositories/shared_payload.h"
#include "crypto/primitives/secure_bytes.h"
#include "domain/entities/secret_field.h"

namespace ostrel {

// A decrypted node as the repository hands it out. The key belongs to whoever holds the
// OpenNode: the repository never destroys a key it has handed out, and the holder
// re-seals later edits with it. Move-only, like the key. The payload is shared with
// whoever else holds the node (the read model, the view): edits go through
// payload.mutate(), which copies it first when it is shared.
struct OpenNode {
    std::string id;
    SharedPayload payload;
    crypto::SecureBytes key;

    // The payload's fields that are not marked deleted, in stored order, decoded afresh
    // on every call. A malformed stored field throws as SecretField::fromJson does.
    std::vector<domain::SecretField> fields() const;

    // An independent copy, key included; the payload is shared until either side edits it.
    OpenNode clone() const { return OpenNode{id, payload, key.clone()}; }
};

}  // namespace ostrel
