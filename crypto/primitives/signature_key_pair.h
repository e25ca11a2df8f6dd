#pragma once

#include "crypto/primitives/bytes.h"
#include "crypto/primitives/secure_bytes.h"

namespace ostrel::crypto {

// A post-quantum signature key pair. No provider yields one today; the type fills the
// optional post-quantum authority slots of the vault records.
struct SignatureKeyPair {
    Bytes publicKey;
    SecureBytes secretKey;

    void destroy() noexcept { secretKey.destroy(); }
};

}  // namespace ostrel::crypto
