// The inner form of a share envelope, as a peer holding the session key could write it:
// sealed for a fixed session and opened where it lies, through the fast path for the
// written form and the JSON reader for anything else.
#include <cstddef>
#include <cstdint>

#include "crypto/primitives/crypto_errors.h"
#include "crypto/primitives/default_crypto_backend.h"
#include "link/link_error.h"
#include "link/pairing/share_envelope.h"

using namespace ostrel;
using namespace ostrel::link;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static crypto::DefaultCryptoBackend backend;
    static const PairedSession session = [] {
        PairedSession s;
        s.sessionKey = crypto::SecureBytes(Bytes(32, 7));
        s.sessionId = "0123456789abcdef";
        s.peerIdentityKey = backend.ed25519FromSeed(Bytes(32, 9)).publicKey;
        return s;
    }();
    Bytes sealed = backend.aeadEncrypt(ByteView(data, size), session.sessionKey, ShareEnvelope::associatedData(session));
    try {
        ShareEnvelope::openInPlace(backend, sealed, session);
    } catch (const LinkError&) {
    }
    return 0;
}
