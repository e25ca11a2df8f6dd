#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "crypto/common/secure_json.h"
#include "crypto/vault/vault_enums.h"

namespace ostrel::crypto {

// A folder's link to one child, inside the folder's payload.
struct ChildRef {
    std::string id;
    std::string name;
    NodeType type = NodeType::secret;
    // "" when none.
    std::string icon;
    // Kept by a rename, cleared by a restore; no operation sets it.
    std::optional<std::int64_t> archivedAt;
    // Change stamp; 0 when unknown.
    std::int64_t updatedAt = 0;

    // {"id","n","t"} then "ic" when not empty, "a" when set, "u" when not zero; as any of
    // the JSON types (ordered_json, SecureJson).
    template <typename J = nlohmann::ordered_json>
    J toJson() const {
        J j;
        j["id"] = id;
        j["n"] = name;
        j["t"] = nameOf(type);
        if (!icon.empty()) j["ic"] = icon;
        if (archivedAt) j["a"] = *archivedAt;
        if (updatedAt != 0) j["u"] = updatedAt;
        return j;
    }
    // "id","n","t" text, else MalformedRecordError "malformed child reference"; an unknown
    // type fails through fromName; the optional keys are taken when of their type.
    static ChildRef fromJson(const nlohmann::ordered_json& json);
    static ChildRef fromJson(const SecureJson& json);

    bool operator==(const ChildRef&) const = default;
};

}  // namespace ostrel::crypto
