// The inner form of a share envelope, as a peer holding the session key could write it:
// sealed for a fixed session and opened where it lies, through the fast path for the
// written form and the JSON reader for anything else; then read again a piece at a time,
// as frames arrive, which must give the same payload or the same failure.
// fuzz-links: ostrel_link
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "crypto/primitives/crypto_errors.h"
#include "fuzz/link_fixed_session.h"
#include "link/link_error.h"
#include "link/pairing/share_envelope.h"

using namespace ostrel;
using namespace ostrel::link;

namespace {

template <typename Open>
std::string outcomeOf(Open open) {
    try {
        const std::span<std::uint8_t> payload = open();
        return "payload " + std::string(payload.begin(), payload.end());
    } catch (const LinkError& e) {
        return "failure " + printedForm(e);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    crypto::CryptoBackend& backend = fuzzing::backend();
    const PairedSession& session = fuzzing::session();
    const Bytes sealed =
        backend.aeadEncrypt(ByteView(data, size), session.sessionKey, ShareEnvelope::associatedData(session));
    Bytes whole = sealed;
    const std::string expected = outcomeOf([&] { return ShareEnvelope::openInPlace(backend, whole, session); });
    // Pieces of 1 to 64 bytes, chosen by the input itself.
    const std::size_t piece = size == 0 ? 1 : data[0] % 64 + 1;
    ShareEnvelope::PieceReader reader(backend, session, sealed.size());
    for (std::size_t at = 0; at < sealed.size(); at += piece) {
        reader.append(ByteView(sealed).subspan(at, std::min(piece, sealed.size() - at)));
    }
    if (outcomeOf([&] { return reader.finish(backend); }) != expected) std::abort();
    return 0;
}
