#include "crypto/vault/unlock_secret.h"

#include <sodium.h>

#include <algorithm>

namespace ostrel::crypto {

namespace {

// More than a string keeps inside itself, so that the text is always on the heap.
constexpr std::size_t kHeapRoom = 32;

// Zeroes the whole buffer, spare room included, and leaves the text empty.
void zeroAll(std::string& text) noexcept {
    text.resize(text.capacity());
    sodium_memzero(text.data(), text.size());
    text.clear();
}

}  // namespace

PasswordSecret::PasswordSecret(std::string text) {
    m_text.reserve(std::max(text.size(), kHeapRoom));
    m_text.append(text);
    zeroAll(text);
}

// The text's block changes hands and nothing is copied; an assigned-to holder hands its
// old text to the other side instead of freeing it: every text is wiped by the destructor
// of whichever holder ends up with it.
PasswordSecret::PasswordSecret(PasswordSecret&& other) noexcept : m_text(std::move(other.m_text)) {}

PasswordSecret& PasswordSecret::operator=(PasswordSecret&& other) noexcept {
    m_text.swap(other.m_text);
    return *this;
}

void PasswordSecret::wipe() noexcept { zeroAll(m_text); }

}  // namespace ostrel::crypto
