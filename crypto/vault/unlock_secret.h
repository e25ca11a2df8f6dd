#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "crypto/primitives/secure_bytes.h"

namespace ostrel::crypto {

// The typed text of a password, PIN or pattern (PIN pads and pattern locks submit text too).
// Move-only and self-wiping: its text is zeroed when the holder goes or hands it on, and a
// copy is only ever made on purpose (copy()), so no stray duplicate is left in freed memory.
class PasswordSecret {
public:
    // Takes the text; pass an rvalue to hand over the only copy.
    explicit PasswordSecret(std::string text) noexcept : m_text(std::move(text)) {}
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
