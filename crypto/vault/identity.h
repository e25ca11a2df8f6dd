#pragma once

#include <optional>
#include <string>

#include "crypto/primitives/bytes.h"

namespace ostrel::crypto {

// The public row of an identity (credential).
struct Identity {
    // 32 hex digits; also called the credential id.
    std::string id;
    // X25519 public key, 32 bytes.
    Bytes publicKey;
    // Post-quantum (ML-KEM) public key and that identity's ML-KEM secret sealed to itself.
    // Never filled here; stored and forwarded unchanged when present.
    std::optional<Bytes> pqPublicKey;
    std::optional<Bytes> sealedPqSecret;

    bool operator==(const Identity&) const = default;
};

}  // namespace ostrel::crypto
