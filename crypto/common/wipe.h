#pragma once

#include <sodium.h>

#include <string>

#include "crypto/primitives/bytes.h"

namespace ostrel::crypto {

// Plain buffers that held secret text (JSON or base64 of a key) are zeroed before they are
// freed; SecureBytes does this by itself.
inline void wipe(Bytes& bytes) noexcept {
    if (!bytes.empty()) sodium_memzero(bytes.data(), bytes.size());
}
inline void wipe(std::string& text) noexcept {
    if (!text.empty()) sodium_memzero(text.data(), text.size());
}

}  // namespace ostrel::crypto
