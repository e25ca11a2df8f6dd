#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "crypto/primitives/bytes.h"
#include "crypto/vault/vault_enums.h"

namespace ostrel::crypto {

// What a grant reveals about its node; sealed inside the grant.
struct GrantMeta {
    // Parent node id; "" at top level.
    std::string parentId;
    // The node's name as this identity sees it.
    std::string name;
    NodeType type = NodeType::folder;
    // Sort position among siblings; 0 = none.
    std::int64_t order = 0;

    // {"p","n","t"} then "o" when the order is not zero.
    nlohmann::ordered_json toJson() const;
    // "p","n","t" text, else MalformedRecordError "malformed grant metadata"; "o" when an
    // int, else 0; an unknown type fails through fromName.
    static GrantMeta fromJson(const nlohmann::ordered_json& json);
    // UTF-8 bytes of the compact JSON.
    Bytes encode() const;
    // Invalid JSON or UTF-8 throws the JSON library's parse_error, JSON nested deeper than
    // kMaxJsonDepth MalformedRecordError; JSON that is not an object throws its type_error;
    // then fromJson.
    static GrantMeta decode(ByteView bytes);

    bool operator==(const GrantMeta&) const = default;
};

}  // namespace ostrel::crypto
