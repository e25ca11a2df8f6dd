#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "crypto/primitives/bytes.h"

namespace ostrel::link {

using Json = nlohmann::ordered_json;

// Strict readers of protocol JSON. Each raises FormatError naming the key when the
// value is missing (where required) or of another type; integers must be JSON integers.
namespace json {

// UTF-8 JSON text that must hold an object; FormatError otherwise (also for bytes that
// are not UTF-8).
Json parseObject(ByteView utf8);
// Compact UTF-8 text of a value.
Bytes encode(const Json& value);

std::string text(const Json& object, const char* key);
std::optional<std::string> optionalText(const Json& object, const char* key);
std::int64_t integer(const Json& object, const char* key);
std::optional<std::int64_t> optionalInteger(const Json& object, const char* key);
// A base64 text, decoded.
Bytes base64(const Json& object, const char* key);
// The list under key, or an empty list when absent.
Json optionalList(const Json& object, const char* key);

}  // namespace json

}  // namespace ostrel::link
