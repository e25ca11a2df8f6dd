/*
 * Reads and writes the public vault header as JSON, with byte fields as base64 text. Reading first
 * collects the required values, rejects the header if one is missing, and then fills the struct;
 * the two authority keys may be absent in both directions.
 */
#include "crypto/vault/vault_header.h"

#include "crypto/primitives/crypto_errors.h"
#include "crypto/common/base64.h"
#include "crypto/vault/json_fields.h"

namespace ostrel::crypto {

namespace {
constexpr const char* kMalformed = "malformed vault header";

std::optional<Bytes> optionalBytes(const nlohmann::ordered_json& json, const char* key) {
    // An absent key and an explicit null both mean no value; anything else that is not a string is
    // malformed.
    const json::Json* value = json::find(json, key);
    if (value == nullptr || value->is_null()) return std::nullopt;
    if (!value->is_string()) throw MalformedRecordError(kMalformed);
    return fromBase64(value->get<std::string>());
}
}  // namespace

VaultHeader VaultHeader::withAuthority(Bytes publicKey) const {
    VaultHeader copy = *this;
    copy.authorityPublicKey = std::move(publicKey);
    return copy;
}

nlohmann::ordered_json VaultHeader::toJson() const {
    nlohmann::ordered_json j;
    j["v"] = version;
    j["id"] = vaultId;
    j["salt"] = toBase64(salt);
    j["kdf"] = kdf.toJson();
    j["created"] = createdAt;
    // An absent key is left out instead of being written as null.
    if (authorityPublicKey) j["auth"] = toBase64(*authorityPublicKey);
    if (authorityPqPublicKey) j["authpq"] = toBase64(*authorityPqPublicKey);
    return j;
}

VaultHeader VaultHeader::fromJson(const nlohmann::ordered_json& j) {
    const auto version = json::intOrAbsent(j, "v");
    const auto id = json::textOrAbsent(j, "id");
    const auto salt = json::textOrAbsent(j, "salt");
    const auto created = json::intOrAbsent(j, "created");
    const json::Json* kdf = json::find(j, "kdf");
    // This must come before the dereferences below. It tests presence, not value, so a "created"
    // of 0 is accepted.
    if (!version || !id || !salt || !created || kdf == nullptr) throw MalformedRecordError(kMalformed);
    VaultHeader header;
    header.version = *version;
    header.vaultId = *id;
    header.salt = fromBase64(*salt);
    header.kdf = KdfParams::fromJson(*kdf);
    header.createdAt = *created;
    header.authorityPublicKey = optionalBytes(j, "auth");
    header.authorityPqPublicKey = optionalBytes(j, "authpq");
    return header;
}

}  // namespace ostrel::crypto
