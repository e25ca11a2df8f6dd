/*
 * Converts grant metadata to compact JSON bytes and back, encode going through toJson and decode
 * through fromJson.
 */
#include "crypto/vault/grant_meta.h"

#include "crypto/common/json_reader.h"
#include "crypto/primitives/crypto_errors.h"
#include "crypto/vault/json_fields.h"

namespace ostrel::crypto {

nlohmann::ordered_json GrantMeta::toJson() const {
    nlohmann::ordered_json j;
    j["p"] = parentId;
    j["n"] = name;
    j["t"] = nameOf(type);
    if (order != 0) j["o"] = order;
    return j;
}

GrantMeta GrantMeta::fromJson(const nlohmann::ordered_json& j) {
    const auto parent = json::textOrAbsent(j, "p");
    const auto name = json::textOrAbsent(j, "n");
    const auto type = json::textOrAbsent(j, "t");
    // Tests presence, not content: an empty "p" is valid and means top level.
    if (!parent || !name || !type) throw MalformedRecordError("malformed grant metadata");
    GrantMeta meta;
    meta.parentId = *parent;
    meta.name = *name;
    meta.order = json::intOrAbsent(j, "o").value_or(0);
    meta.type = fromName<NodeType>(*type);
    return meta;
}

Bytes GrantMeta::encode() const { return toBytes(toJson().dump()); }

GrantMeta GrantMeta::decode(ByteView bytes) {
    const auto parsed = parseJson<nlohmann::ordered_json>(bytes);
    // Checked before fromJson, whose lookups find nothing in a non-object: an array would
    // otherwise be reported as MalformedRecordError instead of type_error.
    return fromJson(json::objectOrTypeError(parsed));
}

}  // namespace ostrel::crypto
