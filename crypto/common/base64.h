#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "crypto/common/zeroing_allocator.h"
#include "crypto/primitives/bytes.h"

namespace ostrel::crypto {

// Standard base64 (RFC 4648 alphabet "+/") with "=" padding, the form of every byte
// string in the vault's records and in the protocols' JSON. The codec looks nothing up in
// tables and takes no branch on the data, so the time it takes tells nothing about the
// keys and payloads it carries; it is also fast enough for payloads of many megabytes.
//
// Decoding is strict: the length must be a multiple of four, padding may only end the
// text, no white space, and the unused bits of the last character must be zero, so every
// byte string has exactly one accepted text. Anything else is std::invalid_argument
// "invalid base64".

std::string toBase64(ByteView bytes);
// The same text appended to a byte buffer, so large payloads are not copied once more.
void appendBase64(Bytes& out, ByteView bytes);
// The same text appended to secret text, for base64 of key material.
void appendBase64(SecureString& out, ByteView bytes);
Bytes fromBase64(std::string_view text);
// fromBase64, appended to a byte buffer; on failure the buffer is left as it was.
void appendFromBase64(Bytes& out, std::string_view text);

// The URL- and file-name-safe form (RFC 4648 section 5: "-" and "_" in place of "+" and
// "/"), for random texts that are typed, put in URLs or kept as names; with the "="
// padding or without it. Constant-time like the rest.
enum class Base64Padding { kept, dropped };
std::string toBase64Url(ByteView bytes, Base64Padding padding);
// The same text appended to secret text.
void appendBase64Url(SecureString& out, ByteView bytes, Base64Padding padding);

namespace base64 {

// The length of the text of n bytes.
constexpr std::size_t encodedLength(std::size_t n) { return (n + 2) / 3 * 4; }
// Writes the text of the bytes at `out` (encodedLength bytes); the two must not overlap.
void encodeInto(std::uint8_t* out, ByteView bytes) noexcept;
// Encodes the n bytes at buffer[bytesAt] into their text at buffer[textAt], in the same
// buffer: textAt must not lie after bytesAt, and the text may overwrite the bytes.
void encodeWhereItLies(std::uint8_t* buffer, std::size_t textAt, std::size_t bytesAt, std::size_t n);
// Decodes the text into `out` and returns the number of bytes written. `out` may be the
// text itself or lie before it in the same buffer: every byte is written no later than
// it is read. Nothing for a text that is not strictly valid (`out` then holds junk).
std::optional<std::size_t> decodeInto(std::uint8_t* out, std::string_view text) noexcept;

}  // namespace base64

}  // namespace ostrel::crypto
