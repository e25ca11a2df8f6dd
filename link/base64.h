#pragma once

#include <string>
#include <string_view>

#include "crypto/primitives/bytes.h"

namespace ostrel::link {

// Standard base64 (RFC 4648 alphabet "+/") with "=" padding.
std::string toBase64(ByteView bytes);
// The same text appended to a byte buffer, for large payloads that should not be copied
// once more.
void appendBase64(Bytes& out, ByteView bytes);
// Strict inverse of toBase64: a length that is not a multiple of four, a character
// outside the alphabet, misplaced padding or non-zero trailing bits raise FormatError.
Bytes fromBase64(std::string_view text);
// fromBase64, appended to a byte buffer.
void appendFromBase64(Bytes& out, std::string_view text);

}  // namespace ostrel::link
