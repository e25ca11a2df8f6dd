#pragma once

#include <cstdint>
#include <limits>
#include <optional>

namespace ostrel::crypto {

// The value as a signed 64-bit integer, which is what every integer of the stored records
// and the wire is. Nothing for anything else: other types, numbers with a fraction or an
// exponent, and integers beyond the signed range (which the JSON library keeps unsigned).
template <typename Json>
std::optional<std::int64_t> jsonInt64(const Json& value) {
    if (value.is_number_unsigned()) {
        const auto unsignedValue = value.template get<std::uint64_t>();
        if (unsignedValue > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(unsignedValue);
    }
    if (value.is_number_integer()) return value.template get<std::int64_t>();
    return std::nullopt;
}

}  // namespace ostrel::crypto
