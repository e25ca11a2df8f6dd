#pragma once

#include "crypto/primitives/bytes.h"

namespace ostrel::link {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(ByteView bytes) noexcept;

}  // namespace ostrel::link
