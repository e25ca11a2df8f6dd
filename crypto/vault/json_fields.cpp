/*
 * Looks up typed values in parsed JSON. The optional readers go through find and differ in how
 * they treat a wrong type: optionalInt and optionalText read it as absent, textIfPresent lets the
 * library throw. The pointer from find refers into the document and must not outlive it or a
 * change to it.
 */
#include "crypto/vault/json_fields.h"

#include <limits>

namespace ostrel::crypto::json {

const Json* find(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

bool isInt64(const Json& value) {
    if (value.is_number_unsigned()) {
        // Larger values would turn negative when read as signed: 9223372036854775807 passes,
        // 9223372036854775808 does not.
        return value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    }
    return value.is_number_integer();
}

bool isText(const Json* value) { return value != nullptr && value->is_string(); }

std::optional<std::int64_t> optionalInt(const Json& object, const char* key) {
    const Json* value = find(object, key);
    if (value == nullptr || !isInt64(*value)) return std::nullopt;
    return value->get<std::int64_t>();
}

std::optional<std::string> optionalText(const Json& object, const char* key) {
    const Json* value = find(object, key);
    if (!isText(value)) return std::nullopt;
    return value->get<std::string>();
}

std::optional<std::string> textIfPresent(const Json& object, const char* key) {
    const Json* value = find(object, key);
    // Null counts as absent here; a number, for instance, goes on to get and throws type_error.
    if (value == nullptr || value->is_null()) return std::nullopt;
    return value->get<std::string>();
}

const Json& requireObject(const Json& value) {
    (void)value.get_ref<const Json::object_t&>();  // throws type_error for anything else
    return value;
}

}  // namespace ostrel::crypto::json
