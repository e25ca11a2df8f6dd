// What a peer sends while a sync session authenticates and afterwards: hellos, identity
// proofs and sealed messages. None of it may fail other than by being refused, and a
// sealed message made up by the peer never opens.
// fuzz-sources: application/data/sync/sync_auth.cpp
#include "application/data/sync/sync_auth.h"
#include "crypto/primitives/default_crypto_backend.h"
#include "fuzz/fuzz_support.h"

using namespace ostrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static crypto::DefaultCryptoBackend backend;
    const ByteView input = fuzz::bytesOf(data, size);
    if (const auto hello = sync_auth::decodeHello(input)) {
        fuzz::require(sync_auth::encodeHello(*hello) == Bytes(input.begin(), input.end()));
    }
    sync_auth::decodeIdentityProof(input);
    sync_auth::MessageSealer sealer(backend, crypto::SecureBytes::copyOf(Bytes(32, 7)), true);
    fuzz::require(!sealer.open("r1", input));
    return 0;
}
