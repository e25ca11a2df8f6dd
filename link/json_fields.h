#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "crypto/common/json_int64.h"
#include "crypto/common/json_reader.h"
#include "crypto/primitives/bytes.h"
#include "link/link_error.h"

namespace ostrel::link {

// JSON the library writes, and objects it passes through unchanged: members keep the
// order they were added in, which fixes the bytes on the wire.
using Json = nlohmann::ordered_json;
// JSON the library only reads: members in a tree map, so inserting and looking up stay
// cheap however many members a peer sends.
using JsonTree = nlohmann::json;

// Strict readers of protocol JSON. Every text goes through json::Reader (depth and size
// caps while reading, no recursion); the accessors raise FormatError naming the key when
// the value is missing (where required) or of another type; integers must be JSON
// integers.
namespace json {

using crypto::json::kMaxValues;
using crypto::json::readValue;

// The nesting every protocol reader accepts: objects and arrays inside each other, the
// outermost counting 1. A share payload of the deepest tree we accept (64 levels of
// folders, each level an object inside a list) with fields a few levels deep fits;
// anything deeper is refused while it is read, before it costs memory or stack.
inline constexpr std::size_t kMaxDepth = 160;

// The strict JSON reader (crypto/common/json_reader.h) as the protocols read: nested at
// most kMaxDepth deep, and every failure FormatError ("not valid JSON: <what>", "JSON is
// nested too deeply", "JSON holds too many values").
class Reader : public crypto::json::Reader {
public:
    explicit Reader(ByteView text);
    explicit Reader(std::string_view text);

    // The text of the last key or string as an owned string: a value may be tens of MiB,
    // so a large one is taken on large pages.
    std::string takeText() const;
};

// UTF-8 JSON text that must hold an object; FormatError otherwise.
JsonTree parseObject(ByteView utf8);
// The same, with members in the order of the text: for objects passed on unchanged.
Json parseOrderedObject(ByteView utf8);
// Compact UTF-8 text of a value (json_writer.h).
Bytes encode(const Json& value);

template <typename J>
const J* find(const J& object, const char* key) {
    if (!object.is_object()) throw FormatError("expected a JSON object");
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// "\"<key>\" must be <wanted>", the text of every type fault.
std::string wrongTypeMessage(const char* key, const char* wanted);
[[noreturn]] void wrongType(const char* key, const char* wanted);

template <typename J>
std::optional<std::string> optionalText(const J& object, const char* key) {
    const J* v = find(object, key);
    if (v == nullptr) return std::nullopt;
    if (!v->is_string()) wrongType(key, "a text");
    return v->template get<std::string>();
}

template <typename J>
std::string text(const J& object, const char* key) {
    auto v = optionalText(object, key);
    if (!v) wrongType(key, "a text");
    return std::move(*v);
}

template <typename J>
std::optional<std::int64_t> optionalInteger(const J& object, const char* key) {
    const J* v = find(object, key);
    if (v == nullptr) return std::nullopt;
    const std::optional<std::int64_t> value = crypto::jsonInt64(*v);
    if (!value) wrongType(key, v->is_number_integer() ? "a 64-bit integer" : "an integer");
    return value;
}

template <typename J>
std::int64_t integer(const J& object, const char* key) {
    const auto v = optionalInteger(object, key);
    if (!v) wrongType(key, "an integer");
    return *v;
}

// A base64 text, decoded.
Bytes base64(const JsonTree& object, const char* key);

// The list under key, by reference (an empty list when absent).
template <typename J>
const typename J::array_t& optionalList(const J& object, const char* key) {
    static const typename J::array_t kEmpty;
    const J* v = find(object, key);
    if (v == nullptr) return kEmpty;
    if (!v->is_array()) wrongType(key, "a list");
    return v->template get_ref<const typename J::array_t&>();
}

}  // namespace json

}  // namespace ostrel::link
