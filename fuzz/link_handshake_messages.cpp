// The peer's "offer" and "proof" bodies, read before anything is authenticated.
// fuzz-links: ostrel_link
#include <cstddef>
#include <cstdint>

#include "link/link_error.h"
#include "link/pairing/handshake_offer.h"

using namespace ostrel;
using namespace ostrel::link;

// Tries the same bytes as an offer and then as a proof, each in its own try block, so a body
// refused as one still reaches the other decoder.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const ByteView body(data, size);
    try {
        const HandshakeOffer offer = HandshakeOffer::decode(body);
        const Bytes again = offer.encode();
        // The size test short-circuits: an encoding longer than kMaxHandshakeMessageBytes is
        // neither decoded again nor compared.
        if (again.size() <= kMaxHandshakeMessageBytes && HandshakeOffer::decode(again) != offer) __builtin_trap();
    } catch (const FormatError&) {
    }
    try {
        const HandshakeProof proof = HandshakeProof::decode(body);
        const Bytes again = proof.encode();
        if (again.size() <= kMaxHandshakeMessageBytes && HandshakeProof::decode(again) != proof) __builtin_trap();
    } catch (const FormatError&) {
    }
    return 0;
}
