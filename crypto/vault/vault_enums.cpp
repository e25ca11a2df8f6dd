/*
 * Converts four vault enums to and from their stored names. Each enum has one EnumInfo
 * specialization holding its name table, and three small templates search that table: nameIn from
 * value to name, typeAndName for the prefixed form, valueNamed from name to value. The exported
 * overloads do nothing but choose the enum type, so a new enumerator needs just a new table row
 * here.
 */
#include "crypto/vault/vault_enums.h"

#include <array>
#include <utility>

#include "crypto/primitives/crypto_errors.h"

namespace ostrel::crypto {

namespace {

// Declared but not defined, so using the helpers with an enum that has no specialization fails at
// compile time.
template <typename E>
struct EnumInfo;

template <>
struct EnumInfo<NodeType> {
    static constexpr std::string_view kType = "NodeType";
    static constexpr std::string_view kWhat = "node type";
    static constexpr std::array<std::pair<NodeType, std::string_view>, 2> kNames = {
        {{NodeType::folder, "folder"}, {NodeType::secret, "secret"}}};
};

template <>
struct EnumInfo<GrantKind> {
    static constexpr std::string_view kType = "GrantKind";
    static constexpr std::string_view kWhat = "grant kind";
    static constexpr std::array<std::pair<GrantKind, std::string_view>, 2> kNames = {
        {{GrantKind::content, "content"}, {GrantKind::structural, "structural"}}};
};

template <>
struct EnumInfo<IdentityRole> {
    static constexpr std::string_view kType = "IdentityRole";
    static constexpr std::string_view kWhat = "identity role";
    static constexpr std::array<std::pair<IdentityRole, std::string_view>, 3> kNames = {
        {{IdentityRole::unlock, "unlock"}, {IdentityRole::duress, "duress"}, {IdentityRole::decoy, "decoy"}}};
};

template <>
struct EnumInfo<MethodKind> {
    // There is no kWhat here because valueNamed alone reads it, and valueNamed is not instantiated
    // for MethodKind: this enum is written as text but not read back.
    static constexpr std::string_view kType = "MethodKind";
    static constexpr std::array<std::pair<MethodKind, std::string_view>, 4> kNames = {
        {{MethodKind::password, "password"},
         {MethodKind::pin, "pin"},
         {MethodKind::pattern, "pattern"},
         {MethodKind::biometric, "biometric"}}};
};

template <typename E>
std::string_view nameIn(E value) {
    for (const auto& [v, name] : EnumInfo<E>::kNames) {
        if (v == value) return name;
    }
    // An integer cast outside the enum also ends here, so typeAndName(static_cast<NodeType>(7))
    // gives "NodeType.?".
    return "?";  // unreachable for a declared value
}

template <typename E>
std::string typeAndName(E value) {
    return std::string(EnumInfo<E>::kType) + "." + std::string(nameIn(value));
}

template <typename E>
E valueNamed(std::string_view name) {
    // The match is exact and case-sensitive: "folder" yields NodeType::folder, while "Folder" runs
    // off the table and throws.
    for (const auto& [v, n] : EnumInfo<E>::kNames) {
        if (n == name) return v;
    }
    throw MalformedRecordError("unknown " + std::string(EnumInfo<E>::kWhat) + " \"" + std::string(name) + "\"");
}

}  // namespace

std::string_view nameOf(NodeType value) { return nameIn(value); }
std::string_view nameOf(GrantKind value) { return nameIn(value); }
std::string_view nameOf(IdentityRole value) { return nameIn(value); }
std::string_view nameOf(MethodKind value) { return nameIn(value); }

std::string toString(NodeType value) { return typeAndName(value); }
std::string toString(GrantKind value) { return typeAndName(value); }
std::string toString(IdentityRole value) { return typeAndName(value); }
std::string toString(MethodKind value) { return typeAndName(value); }

template <>
NodeType fromName<NodeType>(std::string_view name) {
    return valueNamed<NodeType>(name);
}
template <>
GrantKind fromName<GrantKind>(std::string_view name) {
    return valueNamed<GrantKind>(name);
}
template <>
IdentityRole fromName<IdentityRole>(std::string_view name) {
    return valueNamed<IdentityRole>(name);
}

}  // namespace ostrel::crypto
