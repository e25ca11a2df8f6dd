#pragma once

#include <string>
#include <variant>

#include "crypto/primitives/secure_bytes.h"

namespace ostrel::crypto {

// The typed text of a password, PIN or pattern (PIN pads and pattern locks submit text too).
struct PasswordSecret {
    std::string text;
};

// A key-encryption key released by biometric unlock. The holder keeps ownership and
// destroys it; the vault crypto works on a copy.
struct RawKeySecret {
    SecureBytes key;
};

using UnlockSecret = std::variant<PasswordSecret, RawKeySecret>;

}  // namespace ostrel::crypto
