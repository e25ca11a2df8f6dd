#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/primitives/bytes.h"

namespace ostrel::crypto {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(ByteView bytes) noexcept;
// The length of the one valid multi-byte sequence that starts at p (a byte of 0x80 or
// above), or 0 when none does.
std::size_t utf8SequenceLength(const std::uint8_t* p, const std::uint8_t* end) noexcept;

}  // namespace ostrel::crypto
