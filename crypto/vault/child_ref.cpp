#include "crypto/vault/child_ref.h"

#include "crypto/primitives/crypto_errors.h"
#include "crypto/vault/json_fields.h"

namespace ostrel::crypto {

nlohmann::ordered_json ChildRef::toJson() const {
    nlohmann::ordered_json j;
    j["id"] = id;
    j["n"] = name;
    j["t"] = nameOf(type);
    if (!icon.empty()) j["ic"] = icon;
    if (archivedAt) j["a"] = *archivedAt;
    if (updatedAt != 0) j["u"] = updatedAt;
    return j;
}

ChildRef ChildRef::fromJson(const nlohmann::ordered_json& j) {
    const auto id = json::optionalText(j, "id");
    const auto name = json::optionalText(j, "n");
    const auto type = json::optionalText(j, "t");
    if (!id || !name || !type) throw MalformedRecordError("malformed child reference");
    ChildRef ref;
    ref.id = *id;
    ref.name = *name;
    ref.type = fromName<NodeType>(*type);
    ref.icon = json::optionalText(j, "ic").value_or("");
    ref.archivedAt = json::optionalInt(j, "a");
    ref.updatedAt = json::optionalInt(j, "u").value_or(0);
    return ref;
}

}  // namespace ostrel::crypto
