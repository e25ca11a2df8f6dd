#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "crypto/common/json_int64.h"

// Reading helpers shared by the stored records. Each is named by what it does when the value
// has the wrong type: "OrAbsent" reads it as absent (the key's default applies), "OrTypeError"
// throws the JSON library's type_error. Integers are signed 64-bit (jsonInt64).
namespace ostrel::crypto::json {

using Json = nlohmann::ordered_json;

// The value under `key` of an object, or nullptr (also when `object` is no object).
template <typename J>
const J* find(const J& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// The int under `key`; nothing when absent or of another type.
template <typename J>
std::optional<std::int64_t> intOrAbsent(const J& object, const char* key) {
    const J* value = find(object, key);
    return value == nullptr ? std::nullopt : jsonInt64(*value);
}

// Whether the value under `key` is text; nothing when absent or of another type.
template <typename J>
bool holdsText(const J& object, const char* key) {
    const J* value = find(object, key);
    return value != nullptr && value->is_string();
}

// The text under `key`; nothing when absent or of another type.
template <typename J>
std::optional<std::string> textOrAbsent(const J& object, const char* key) {
    const J* value = find(object, key);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    const auto& text = value->template get_ref<const typename J::string_t&>();
    return std::string(text.data(), text.size());
}

// The text under `key`; nothing when absent or null; any other type throws type_error.
template <typename J>
std::optional<std::string> textOrTypeError(const J& object, const char* key) {
    const J* value = find(object, key);
    if (value == nullptr || value->is_null()) return std::nullopt;
    const auto& text = value->template get_ref<const typename J::string_t&>();
    return std::string(text.data(), text.size());
}

// `value` itself when it is an object; anything else throws type_error.
template <typename J>
const J& objectOrTypeError(const J& value) {
    (void)value.template get_ref<const typename J::object_t&>();
    return value;
}

}  // namespace ostrel::crypto::json
