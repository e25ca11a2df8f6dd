#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "crypto/common/secure_json.h"
#include "crypto/primitives/secure_bytes.h"
#include "crypto/vault/vault_enums.h"

namespace ostrel::crypto {

// The secret part of an identity (credential). Stored only sealed: inside unlock methods
// and inside the repository's master keyring. Move-only, because it holds the private key.
struct IdentityPayload {
    IdentityRole role = IdentityRole::unlock;
    // The credential belongs to the master profile.
    bool isMaster = false;
    // Shown to the user, for example "Master password".
    std::string label;
    std::int64_t createdAt = 0;
    // The identity's X25519 private key (32 bytes).
    SecureBytes secretKey;
    // Icon id; "" when none.
    std::string icon;

    // {"r","m","l","c","sk"} then "i" when the icon is not empty. The JSON holds the
    // secret key in base64: it only ever goes into a sealed box.
    nlohmann::ordered_json toJson() const;
    // The same JSON in memory that is zeroed when freed, for sealing.
    SecureJson toSecureJson() const;
    // "r","l","sk" text, "m" bool, "c" int, else MalformedRecordError "malformed identity
    // payload"; an unknown role fails through fromName; bad base64 under "sk" throws
    // std::invalid_argument; "i" when text, else "".
    static IdentityPayload fromJson(const nlohmann::ordered_json& json);
    static IdentityPayload fromJson(const SecureJson& json);

    // An independent copy, secret key included.
    IdentityPayload clone() const;
    void destroy() noexcept { secretKey.destroy(); }
};

}  // namespace ostrel::crypto
