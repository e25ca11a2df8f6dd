#pragma once

#include "crypto/primitives/asymmetric_key_pair.h"
#include "crypto/primitives/bytes.h"

namespace ostrel::crypto {

class CryptoBackend;

// Anonymous public-key encryption to an X25519 key:
// ephemeral public key (32) ‖ nonce (24) ‖ ciphertext ‖ tag (16).
class SealedBox {
public:
    static constexpr std::size_t kOverhead = 72;

    // InvalidParametersError "recipient public key must be 32 bytes" before anything is generated.
    static Bytes seal(ByteView associatedData, CryptoBackend& backend, ByteView plaintext, ByteView recipientPublicKey);
    // DecryptionFailure for every bad box, foreign key or wrong associated data.
    static Bytes open(ByteView associatedData, CryptoBackend& backend, const AsymmetricKeyPair& recipient,
                      ByteView box);

private:
    static ByteView info();
};

}  // namespace ostrel::crypto
