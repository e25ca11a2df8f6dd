#pragma once

#include <cstddef>
#include <string>

#include "crypto/primitives/bytes.h"

namespace ostrel::crypto {

// An owned buffer of secret bytes. Never implicitly shared: it can be moved, and
// copied only through clone(). destroy() zero-fills it once; every later use of the
// bytes throws KeyDestroyedError. The destructor zero-fills too, as a safety net:
// whoever creates or receives one still destroys it when done.
class SecureBytes {
public:
    // An empty, live buffer.
    SecureBytes() = default;
    // Takes ownership of that very buffer (no copy).
    explicit SecureBytes(Bytes&& bytes) noexcept : m_bytes(std::move(bytes)) {}
    static SecureBytes take(Bytes&& bytes) noexcept { return SecureBytes(std::move(bytes)); }
    // A new live buffer holding a copy of the given bytes.
    static SecureBytes copyOf(ByteView bytes) { return SecureBytes(Bytes(bytes.begin(), bytes.end())); }
    // n zero bytes, to be filled through mutableData().
    static SecureBytes zeros(std::size_t n) { return SecureBytes(Bytes(n, 0)); }

    SecureBytes(const SecureBytes&) = delete;
    SecureBytes& operator=(const SecureBytes&) = delete;
    // A moved-from buffer counts as destroyed.
    SecureBytes(SecureBytes&& other) noexcept;
    SecureBytes& operator=(SecureBytes&& other) noexcept;
    ~SecureBytes();

    // The bytes; KeyDestroyedError once destroyed.
    ByteView bytes() const;
    std::uint8_t* mutableData();
    std::size_t size() const noexcept { return m_bytes.size(); }
    bool destroyed() const noexcept { return m_destroyed; }

    // Zero-fills the whole buffer and marks it destroyed; harmless when repeated.
    void destroy() noexcept;
    // A new, independent buffer over a copy of the bytes.
    SecureBytes clone() const;
    // Byte i is a[i] XOR b[i]. KeyDestroyedError first, then InvalidParametersError on a
    // length mismatch. (`xor` itself is a reserved word in C++.)
    static SecureBytes xorOf(const SecureBytes& a, const SecureBytes& b);

    // "SecureBytes(<n> bytes)" or "SecureBytes(destroyed)"; never the bytes.
    std::string toString() const;

private:
    void requireLive() const;

    Bytes m_bytes;
    bool m_destroyed = false;
};

}  // namespace ostrel::crypto
