#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

// Public (non-secret) bytes. Secrets travel in SecureBytes instead.
using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// UTF-8 bytes of a text.
Bytes toBytes(std::string_view text);
// Text of UTF-8 bytes (no validation).
std::string toText(ByteView bytes);
// Lower-case hex, two digits per byte, high nibble first.
std::string toHex(ByteView bytes);
// Inverse of toHex; throws std::invalid_argument on odd length or a non-hex digit.
Bytes fromHex(std::string_view hex);
// a ‖ b as a new buffer.
Bytes concat(ByteView a, ByteView b);

}  // namespace ostrel
