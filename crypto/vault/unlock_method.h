#pragma once

#include <cstdint>
#include <string>

#include "crypto/primitives/bytes.h"
#include "crypto/vault/vault_enums.h"

namespace ostrel::crypto {

// A stored unlock method: an identity's payload sealed under one KEK. This is the vault
// record, not the unlock screen's choice of input (keyboard, PIN pad, pattern, biometric).
struct UnlockMethod {
    // 32 hex digits.
    std::string id;
    std::string identityId;
    // The stored row has no kind: a method read back from the database is `password`, and
    // the real kind is kept by the repository's credential registries.
    MethodKind kind = MethodKind::password;
    // The AEAD box of the padded identity payload under the KEK.
    Bytes wrappedPayload;
    std::int64_t updatedAt = 0;

    // A copy with only `updatedAt` replaced.
    UnlockMethod copyWith(std::int64_t newUpdatedAt) const {
        UnlockMethod copy = *this;
        copy.updatedAt = newUpdatedAt;
        return copy;
    }

    bool operator==(const UnlockMethod&) const = default;
};

}  // namespace ostrel::crypto
