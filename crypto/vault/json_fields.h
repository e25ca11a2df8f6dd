#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

// Reading helpers shared by the vault records. Integers are signed 64-bit: a JSON number
// outside that range (or with a fraction or exponent) is not an integer here, so a lenient
// key reads its default and a required key fails like any mistyped one.
namespace ostrel::crypto::json {

using Json = nlohmann::ordered_json;

// The value under `key` of an object, or nullptr (also when `object` is no object).
const Json* find(const Json& object, const char* key);
bool isInt64(const Json& value);
bool isText(const Json* value);
// The int under `key`, or nothing when absent or not an int.
std::optional<std::int64_t> optionalInt(const Json& object, const char* key);
// The text under `key`, or nothing when absent or not text.
std::optional<std::string> optionalText(const Json& object, const char* key);
// The text under `key` when present; a present non-text value throws the JSON library's
// type_error; nothing when absent or null.
std::optional<std::string> textIfPresent(const Json& object, const char* key);

// `value` itself when it is an object; otherwise the JSON library's type_error.
const Json& requireObject(const Json& value);

}  // namespace ostrel::crypto::json
