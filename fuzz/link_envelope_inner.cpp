// The inner form of a share envelope, as a peer holding the session key could write it:
// sealed for a fixed session and opened where it lies, through the fast path for the
// written form and the JSON reader for anything else.
// fuzz-links: ostrel_link
#include <cstddef>
#include <cstdint>

#include "crypto/primitives/crypto_errors.h"
#include "fuzz/link_fixed_session.h"
#include "link/link_error.h"
#include "link/pairing/share_envelope.h"

using namespace ostrel;
using namespace ostrel::link;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    crypto::CryptoBackend& backend = fuzzing::backend();
    const PairedSession& session = fuzzing::session();
    Bytes sealed = backend.aeadEncrypt(ByteView(data, size), session.sessionKey, ShareEnvelope::associatedData(session));
    try {
        ShareEnvelope::openInPlace(backend, sealed, session);
    } catch (const LinkError&) {
    }
    return 0;
}
