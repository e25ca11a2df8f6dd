#pragma once

#include <string>

#include "crypto/primitives/bytes.h"
#include "crypto/primitives/secure_bytes.h"

namespace ostrel::crypto {

// An X25519 private key or an Ed25519 32-byte seed, with its 32-byte public key.
struct AsymmetricKeyPair {
    SecureBytes privateKey;
    Bytes publicKey;

    // Destroys the private half only.
    void destroy() noexcept { privateKey.destroy(); }
    // "AsymmetricKeyPair(public: <n> bytes)"; the private half never appears in text.
    std::string toString() const {
        return "AsymmetricKeyPair(public: " + std::to_string(publicKey.size()) + " bytes)";
    }
};

}  // namespace ostrel::crypto
