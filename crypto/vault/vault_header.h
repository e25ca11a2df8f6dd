#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "crypto/model/kdf_params.h"
#include "crypto/primitives/bytes.h"

namespace ostrel::crypto {

// The public header of a vault: one per vault.
struct VaultHeader {
    static constexpr std::int64_t kCurrentVersion = 1;

    std::int64_t version = kCurrentVersion;
    // 32 lower-case hex digits.
    std::string vaultId;
    // Argon2id salt (16 bytes) and parameters of every password KEK.
    Bytes salt;
    KdfParams kdf;
    std::int64_t createdAt = 0;
    // Ed25519 public key of the account authority, which verifies device revocations.
    std::optional<Bytes> authorityPublicKey;
    // Post-quantum authority public key: never set here, carried unchanged when present.
    std::optional<Bytes> authorityPqPublicKey;

    // A copy with the authority public key replaced.
    VaultHeader withAuthority(Bytes publicKey) const;

    // {"v","id","salt","kdf","created"} then "auth" and "authpq" when present.
    nlohmann::ordered_json toJson() const;
    // Strict: the five required keys with their types, else MalformedRecordError
    // "malformed vault header"; "auth"/"authpq" are base64 text when present.
    static VaultHeader fromJson(const nlohmann::ordered_json& json);

    bool operator==(const VaultHeader&) const = default;
};

}  // namespace ostrel::crypto
