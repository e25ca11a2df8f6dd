#pragma once

#include <string>
#include <string_view>

#include "crypto/primitives/bytes.h"

namespace ostrel::crypto {

// Standard base64 (RFC 4648 alphabet) with padding, as the vault records store byte strings.
std::string toBase64(ByteView bytes);
// Strict inverse of toBase64: padding required, no white space, unused bits zero, so
// every byte string has exactly one accepted text. std::invalid_argument "invalid base64"
// otherwise.
Bytes fromBase64(std::string_view text);

}  // namespace ostrel::crypto
