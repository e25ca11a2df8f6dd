#include "crypto/vault/unlock_secret.h"

#include <sodium.h>

namespace ostrel::crypto {

// A moved-from holder may keep a short text's characters in its own storage, and an
// assigned-to holder hands its old text to the other side instead of freeing it: every
// text is wiped by the destructor of whichever holder ends up with it.
PasswordSecret::PasswordSecret(PasswordSecret&& other) noexcept : m_text(std::move(other.m_text)) {}

PasswordSecret& PasswordSecret::operator=(PasswordSecret&& other) noexcept {
    m_text.swap(other.m_text);
    return *this;
}

void PasswordSecret::wipe() noexcept {
    // A short text lives inside the object itself and a moved-from one leaves its characters
    // behind: the whole capacity is zeroed, not just the current size.
    m_text.resize(m_text.capacity());
    sodium_memzero(m_text.data(), m_text.size());
    m_text.clear();
}

}  // namespace ostrel::crypto
