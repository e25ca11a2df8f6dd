/*
 * ORs the XOR of each byte pair into a volatile accumulator, so no mismatch ends the loop early.
 */
#include "crypto/primitives/constant_time.h"

namespace ostrel::crypto {

bool constantTimeEquals(ByteView a, ByteView b) noexcept {
    if (a.size() != b.size()) return false;
    volatile std::uint8_t acc = 0;
    for (std::size_t i = 0; i < a.size(); ++i) acc = acc | static_cast<std::uint8_t>(a[i] ^ b[i]);
    return acc == 0;
}

}  // namespace ostrel::crypto
