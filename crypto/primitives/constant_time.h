#pragma once

#include "crypto/primitives/bytes.h"

namespace ostrel::crypto {

// False at once for different lengths; otherwise the time depends on the length only.
bool constantTimeEquals(ByteView a, ByteView b) noexcept;

}  // namespace ostrel::crypto
