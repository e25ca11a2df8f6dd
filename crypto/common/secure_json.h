#pragma once

#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

#include "crypto/common/zeroing_allocator.h"
#include "crypto/primitives/crypto_errors.h"

namespace ostrel::crypto {

// JSON whose strings and containers zero their memory when freed. JSON that carries secrets
// on its way into a sealed box (key text, field values) is built as this type, so neither
// the document nor the growing text it is written into leaves a copy in freed memory.
// It writes exactly the bytes an ordered_json of the same content writes.
using SecureJson = nlohmann::basic_json<nlohmann::ordered_map, std::vector, SecureString, bool, std::int64_t,
                                        std::uint64_t, double, ZeroingAllocator, nlohmann::adl_serializer,
                                        SecureByteBuffer>;

// How deeply stored records and peers' JSON may nest arrays and objects. What this program
// writes stays far below it. Copying and writing JSON out both recurse once per level, so
// anything deeper is refused before either happens.
inline constexpr int kMaxJsonDepth = 16;

// MalformedRecordError "JSON nests deeper than <maxDepth> levels".
[[noreturn]] void throwTooDeep(int maxDepth);

// Whether `value` opens more than `maxDepth` arrays and objects inside one another (a
// scalar is depth 0, [] is 1, [[]] is 2). Looks no deeper than maxDepth + 1.
template <typename Json>
bool nestsDeeperThan(const Json& value, int maxDepth) {
    if (!value.is_structured()) return false;
    if (maxDepth <= 0) return true;
    for (const auto& element : value) {
        if (nestsDeeperThan(element, maxDepth - 1)) return true;
    }
    return false;
}

namespace detail {
template <typename To, typename From>
To copyJson(const From& value, int remaining, int maxDepth) {
    switch (value.type()) {
        case nlohmann::json::value_t::object: {
            if (remaining <= 0) throwTooDeep(maxDepth);
            To out = To::object();
            for (auto it = value.begin(); it != value.end(); ++it) {
                const auto& key = it.key();
                out[typename To::string_t(key.data(), key.size())] = copyJson<To>(it.value(), remaining - 1, maxDepth);
            }
            return out;
        }
        case nlohmann::json::value_t::array: {
            if (remaining <= 0) throwTooDeep(maxDepth);
            To out = To::array();
            out.template get_ref<typename To::array_t&>().reserve(value.size());
            for (const auto& element : value) out.push_back(copyJson<To>(element, remaining - 1, maxDepth));
            return out;
        }
        case nlohmann::json::value_t::string: {
            const auto& text = value.template get_ref<const typename From::string_t&>();
            return To(typename To::string_t(text.data(), text.size()));
        }
        case nlohmann::json::value_t::boolean:
            return To(value.template get<bool>());
        case nlohmann::json::value_t::number_integer:
            return To(value.template get<std::int64_t>());
        case nlohmann::json::value_t::number_unsigned:
            return To(value.template get<std::uint64_t>());
        case nlohmann::json::value_t::number_float:
            return To(value.template get<double>());
        case nlohmann::json::value_t::null:
        case nlohmann::json::value_t::discarded:
        case nlohmann::json::value_t::binary:
            break;
    }
    return To();
}
}  // namespace detail

// A copy of `value` as another JSON type (ordered_json into SecureJson, for instance); keys
// keep their order. MalformedRecordError before copying anything deeper than `maxDepth`.
template <typename To, typename From>
To copyJson(const From& value, int maxDepth = kMaxJsonDepth) {
    return detail::copyJson<To>(value, maxDepth, maxDepth);
}

}  // namespace ostrel::crypto
