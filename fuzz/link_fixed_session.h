#pragma once

#include "crypto/primitives/default_crypto_backend.h"
#include "link/pairing/paired_session.h"

namespace ostrel::link::fuzzing {

// One backend and one session, fixed for the whole run: envelopes and transfers sealed
// for it open, everything else is a peer's noise.
inline crypto::CryptoBackend& backend() {
    static crypto::DefaultCryptoBackend instance;
    return instance;
}

inline const PairedSession& session() {
    static const PairedSession fixed = [] {
        PairedSession s;
        s.sessionKey = crypto::SecureBytes(Bytes(32, 7));
        s.sessionId = "0123456789abcdef";
        s.peerIdentityKey = backend().ed25519FromSeed(Bytes(32, 9)).publicKey;
        return s;
    }();
    return fixed;
}

}  // namespace ostrel::link::fuzzing
