#pragma once

#include <string>

#include "crypto/primitives/asymmetric_key_pair.h"
#include "crypto/primitives/bytes.h"
#include "crypto/primitives/crypto_backend.h"

namespace ostrel::link {

// A device's long-lived identity: the Ed25519 signing pair that names it to its peers,
// the X25519 exchange pair through which peers seal keys to it, its display name and a
// stable per-machine signature text (empty when unknown). Built once per device and kept
// for the process; it never destroys its private keys itself.
struct DeviceIdentity {
    crypto::AsymmetricKeyPair signingKeyPair;
    crypto::AsymmetricKeyPair exchangeKeyPair;
    std::string displayName;
    std::string deviceSignature;

    // The first 8 bytes of a key (at least 8) as 16 upper-case hex digits in four groups
    // of four joined by "-", e.g. 0A1B-2C3D-4E5F-6071.
    static std::string fingerprintOf(ByteView key);
    // fingerprintOf the signing public key.
    std::string fingerprint() const { return fingerprintOf(signingKeyPair.publicKey); }
    // The 64-byte Ed25519 signature of the message; KeyDestroyedError when the seed was
    // destroyed.
    Bytes sign(crypto::CryptoBackend& backend, ByteView message) const;
};

}  // namespace ostrel::link
