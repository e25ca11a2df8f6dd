#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "crypto/primitives/secure_bytes.h"

namespace ostrel::crypto {

// The typed text of a password, PIN or pattern (PIN pads and pattern locks submit text too).
// Move-only and self-wiping: its text is zeroed when the holder goes or hands it on, and a
// copy is only ever made on purpose (copy()), so no stray duplicate is left in freed memory.
// The text always lives in a heap block of its own, never inside the object: a short
// text (a PIN, a pattern, a duress code) kept inline would be copied, not handed over, at
// every move, and each coroutine frame or stack frame it passed through would keep it.
class PasswordSecret {
public:
    // Copies the text into storage of its own and zeroes the argument, spare room
    // included, so that a short text leaves nothing in the caller's frame either.
    explicit PasswordSecret(std::string text);
    PasswordSecret(PasswordSecret&& other) noexcept;
    PasswordSecret& operator=(PasswordSecret&& other) noexcept;
    PasswordSecret(const PasswordSecret&) = delete;
    PasswordSecret& operator=(const PasswordSecret&) = delete;
    ~PasswordSecret() { wipe(); }

    std::string_view text() const noexcept { return m_text; }
    // A second, independent holder of the same text.
    PasswordSecret copy() const { return PasswordSecret(std::string(m_text)); }

private:
    // Zeroes the whole buffer, spare room included, and leaves the text empty.
    void wipe() noexcept;

    std::string m_text;
};

// A key-encryption key released by biometric unlock. The holder keeps ownership and
// destroys it; the vault crypto works on a copy.
struct RawKeySecret {
    SecureBytes key;
};

using UnlockSecret = std::variant<PasswordSecret, RawKeySecret>;

}  // namespace ostrel::crypto
