#pragma once

#include <string>
#include <string_view>

namespace ostrel::crypto {

// Stored by name; the names never change. Declaration order of the first three is part
// of their meaning and must stay as it is.

// A folder holds children; a secret holds fields.
enum class NodeType { folder, secret };
// content: the grant carries the node key and opens the node; structural: metadata only
// (a folder on the path to a shared item).
enum class GrantKind { content, structural };
// Ordinary credential; delete-all (duress) credential; credential that opens a decoy vault.
enum class IdentityRole { unlock, duress, decoy };
// Kind of an unlock method. Held in memory only: the database keeps no kind.
enum class MethodKind { password, pin, pattern, biometric };

// The stored name ("folder", "content", ...).
std::string_view nameOf(NodeType value);
std::string_view nameOf(GrantKind value);
std::string_view nameOf(IdentityRole value);
std::string_view nameOf(MethodKind value);

// "<TypeName>.<name>", as in "GrantKind.content".
std::string toString(NodeType value);
std::string toString(GrantKind value);
std::string toString(IdentityRole value);
std::string toString(MethodKind value);

// The value whose name equals `name` exactly; otherwise MalformedRecordError
// `unknown node type "<name>"` (grant kind, identity role respectively).
template <typename E>
E fromName(std::string_view name) = delete;
template <>
NodeType fromName<NodeType>(std::string_view name);
template <>
GrantKind fromName<GrantKind>(std::string_view name);
template <>
IdentityRole fromName<IdentityRole>(std::string_view name);

}  // namespace ostrel::crypto
