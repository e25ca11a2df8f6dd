#pragma once

#include <string>
#include <string_view>

#include "crypto/common/zeroing_allocator.h"
#include "crypto/primitives/bytes.h"

namespace ostrel::crypto {

// Standard base64 (RFC 4648 alphabet) with padding, as the vault records store byte strings.
std::string toBase64(ByteView bytes);
// The same text appended to a byte buffer, so large payloads are not copied once more.
void appendBase64(Bytes& out, ByteView bytes);
// The same text appended to secret text, for base64 of key material.
void appendBase64(SecureString& out, ByteView bytes);
// Strict inverse of toBase64: padding required, no white space, unused bits zero, so
// every byte string has exactly one accepted text. std::invalid_argument "invalid base64"
// otherwise.
Bytes fromBase64(std::string_view text);
// fromBase64, appended to a byte buffer; on failure the buffer is left as it was.
void appendFromBase64(Bytes& out, std::string_view text);

}  // namespace ostrel::crypto
