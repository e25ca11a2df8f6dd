/*
 * Manages the life of an owned secret buffer: live until destroy() or a move empties it, with
 * sodium_memzero doing the wiping because the compiler may not optimise it away. The m_destroyed
 * flag guards access to the contents through requireLive, while toString only reads the flag and
 * the size.
 */
#include "crypto/primitives/secure_bytes.h"

#include <sodium.h>

#include "crypto/primitives/crypto_errors.h"

namespace ostrel::crypto {

SecureBytes::SecureBytes(SecureBytes&& other) noexcept
    : m_bytes(std::move(other.m_bytes)), m_destroyed(other.m_destroyed) {
    other.m_bytes.clear();
    other.m_destroyed = true;
}

SecureBytes& SecureBytes::operator=(SecureBytes&& other) noexcept {
    if (this != &other) {
        // Wipe first: the move below may release the old memory, which would otherwise still hold
        // the secret. Moving in a live buffer makes a destroyed target live again.
        destroy();
        m_bytes = std::move(other.m_bytes);
        m_destroyed = other.m_destroyed;
        other.m_bytes.clear();
        other.m_destroyed = true;
    }
    return *this;
}

SecureBytes::~SecureBytes() {
    if (!m_bytes.empty()) sodium_memzero(m_bytes.data(), m_bytes.size());
}

void SecureBytes::requireLive() const {
    if (m_destroyed) throw KeyDestroyedError();
}

ByteView SecureBytes::bytes() const {
    requireLive();
    return ByteView(m_bytes);
}

std::uint8_t* SecureBytes::mutableData() {
    requireLive();
    return m_bytes.data();
}

void SecureBytes::destroy() noexcept {
    if (m_destroyed) return;
    if (!m_bytes.empty()) sodium_memzero(m_bytes.data(), m_bytes.size());
    // The length is kept: a destroyed 32-byte key still reports size() 32, whereas a moved-from
    // buffer reports 0.
    m_destroyed = true;
}

SecureBytes SecureBytes::clone() const {
    requireLive();
    return SecureBytes(Bytes(m_bytes));
}

SecureBytes SecureBytes::xorOf(const SecureBytes& a, const SecureBytes& b) {
    a.requireLive();
    b.requireLive();
    if (a.size() != b.size()) {
        throw InvalidParametersError("cannot XOR buffers of different lengths (" +
                                     std::to_string(a.size()) + " vs " + std::to_string(b.size()) + ")");
    }
    Bytes out(a.size());
    // Applying b again restores a: 0x5A ^ 0x0F = 0x55, and 0x55 ^ 0x0F = 0x5A.
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = a.m_bytes[i] ^ b.m_bytes[i];
    return SecureBytes(std::move(out));
}

std::string SecureBytes::toString() const {
    if (m_destroyed) return "SecureBytes(destroyed)";
    return "SecureBytes(" + std::to_string(m_bytes.size()) + " bytes)";
}

}  // namespace ostrel::crypto
