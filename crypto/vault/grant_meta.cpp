#include "crypto/vault/grant_meta.h"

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
    const auto parent = json::optionalText(j, "p");
    const auto name = json::optionalText(j, "n");
    const auto type = json::optionalText(j, "t");
    if (!parent || !name || !type) throw MalformedRecordError("malformed grant metadata");
    GrantMeta meta;
    meta.parentId = *parent;
    meta.name = *name;
    meta.order = json::optionalInt(j, "o").value_or(0);
    meta.type = fromName<NodeType>(*type);
    return meta;
}

Bytes GrantMeta::encode() const { return toBytes(toJson().dump()); }

GrantMeta GrantMeta::decode(ByteView bytes) {
    const auto parsed = nlohmann::ordered_json::parse(bytes.begin(), bytes.end());
    return fromJson(json::requireObject(parsed));
}

}  // namespace ostrel::crypto
