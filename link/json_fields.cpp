#include "link/json_fields.h"

#include "crypto/common/json_int64.h"
#include "link/base64.h"
#include "link/link_error.h"

namespace ostrel::link::json {

namespace {

[[noreturn]] void wrongType(const char* key, const char* wanted) {
    throw FormatError(std::string("\"") + key + "\" must be " + wanted);
}

const Json* find(const Json& object, const char* key) {
    if (!object.is_object()) throw FormatError("expected a JSON object");
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

}  // namespace

Json parseObject(ByteView utf8) {
    Json value;
    try {
        value = Json::parse(utf8.begin(), utf8.end());
    } catch (const Json::exception&) {
        throw FormatError("not valid JSON");
    }
    if (!value.is_object()) throw FormatError("expected a JSON object");
    return value;
}

Bytes encode(const Json& value) { return toBytes(value.dump()); }

std::string text(const Json& object, const char* key) {
    const Json* v = find(object, key);
    if (v == nullptr || !v->is_string()) wrongType(key, "a text");
    return v->get<std::string>();
}

std::optional<std::string> optionalText(const Json& object, const char* key) {
    const Json* v = find(object, key);
    if (v == nullptr) return std::nullopt;
    if (!v->is_string()) wrongType(key, "a text");
    return v->get<std::string>();
}

std::int64_t integer(const Json& object, const char* key) {
    const auto v = optionalInteger(object, key);
    if (!v) wrongType(key, "an integer");
    return *v;
}

std::optional<std::int64_t> optionalInteger(const Json& object, const char* key) {
    const Json* v = find(object, key);
    if (v == nullptr) return std::nullopt;
    const auto value = crypto::jsonInt64(*v);
    if (!value) wrongType(key, v->is_number_integer() ? "a 64-bit integer" : "an integer");
    return value;
}

Bytes base64(const Json& object, const char* key) { return fromBase64(text(object, key)); }

Json optionalList(const Json& object, const char* key) {
    const Json* v = find(object, key);
    if (v == nullptr) return Json::array();
    if (!v->is_array()) wrongType(key, "a list");
    return *v;
}

}  // namespace ostrel::link::json
