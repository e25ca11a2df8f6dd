/*
 * Reads a folder's child link from either JSON type through one template, so both overloads accept
 * the same input and fail the same way.
 */
#include "crypto/vault/child_ref.h"

#include "crypto/primitives/crypto_errors.h"
#include "crypto/vault/json_fields.h"

namespace ostrel::crypto {

namespace {

template <typename J>
ChildRef childRefOf(const J& j) {
    const auto id = json::textOrAbsent(j, "id");
    const auto name = json::textOrAbsent(j, "n");
    const auto type = json::textOrAbsent(j, "t");
    if (!id || !name || !type) throw MalformedRecordError("malformed child reference");
    ChildRef ref;
    ref.id = *id;
    ref.name = *name;
    ref.type = fromName<NodeType>(*type);
    ref.icon = json::textOrAbsent(j, "ic").value_or("");
    // Stays unset when absent, unlike updatedAt: toJson writes an archivedAt of 0 back, but leaves
    // out an updatedAt of 0.
    ref.archivedAt = json::intOrAbsent(j, "a");
    ref.updatedAt = json::intOrAbsent(j, "u").value_or(0);
    return ref;
}

}  // namespace

ChildRef ChildRef::fromJson(const nlohmann::ordered_json& j) { return childRefOf(j); }

ChildRef ChildRef::fromJson(const SecureJson& j) { return childRefOf(j); }

}  // namespace ostrel::crypto
