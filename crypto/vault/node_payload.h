#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "crypto/common/secure_json.h"
#include "crypto/vault/child_ref.h"
#include "crypto/vault/vault_enums.h"

namespace ostrel::crypto {

// The decrypted content of a node.
struct NodePayload {
    std::string name;
    NodeType type = NodeType::secret;
    std::optional<std::string> description;
    // Secret field objects, kept as raw JSON and never interpreted here. Numbers in them
    // round-trip exactly up to 2^64 - 1; larger ones are read as doubles. Field values are
    // secrets: the objects live in memory that is zeroed when freed, so neither a copy of
    // a payload nor the view built from it leaves a value behind after lock.
    std::vector<SecureJson> fields;
    std::vector<ChildRef> children;
    // The node's change stamp from the repository's hybrid logical clock.
    std::int64_t updatedAt = 0;
    // 0 = unknown.
    std::int64_t createdAt = 0;
    // History entry objects, kept as raw JSON; they carry earlier field values, so they
    // are held like the fields.
    std::vector<SecureJson> history;
    // Ids of removed children → the stamp of their removal. Written in key order.
    std::map<std::string, std::int64_t> childTombstones;
    // Set on the repository's registry nodes. The master keyring's text carries every
    // profile's private key, so registry text is held in memory that is zeroed when freed.
    std::optional<SecureString> registry;
    // Set: archived (at any depth).
    std::optional<std::int64_t> archivedAt;

    // Keys in the order n, t, d, f, c, u, ca, h, ct, r, a; d, r and a only when set,
    // f, c, h and ct only when non-empty, ca only when non-zero.
    nlohmann::ordered_json toJson() const;
    // The same JSON in memory that is zeroed when freed, for sealing: field values never
    // linger in freed memory. MalformedRecordError for a field or history object nested
    // deeper than stored records may be.
    SecureJson toSecureJson() const;
    // "n","t" text, else MalformedRecordError "malformed node payload"; unknown type through
    // fromName; a present "d"/"r" that is not text and a list element that is not an object
    // throw the JSON library's type_error; every other key reads its default when absent or
    // of another type ("ct" keeps only its integer entries). JSON nested deeper than
    // kMaxJsonDepth is refused first (MalformedRecordError).
    static NodePayload fromJson(const nlohmann::ordered_json& json);
    static NodePayload fromJson(const SecureJson& json);
    // The same, moving the field and history objects out of `json` instead of copying them.
    static NodePayload fromJson(SecureJson&& json);

    // Arguments of copyWith: an absent member keeps the current value; clearArchivedAt
    // removes the archive time whatever archivedAt says. The type and createdAt never
    // change, and description and registry cannot be cleared this way.
    struct Changes {
        std::optional<std::int64_t> archivedAt;
        std::optional<std::map<std::string, std::int64_t>> childTombstones;
        std::optional<std::vector<ChildRef>> children;
        bool clearArchivedAt = false;
        std::optional<std::string> description;
        std::optional<std::vector<SecureJson>> fields;
        std::optional<std::vector<SecureJson>> history;
        std::optional<std::string> name;
        std::optional<SecureString> registry;
        std::optional<std::int64_t> updatedAt;
    };
    NodePayload copyWith(const Changes& changes) const;

    bool operator==(const NodePayload&) const = default;
};

}  // namespace ostrel::crypto
