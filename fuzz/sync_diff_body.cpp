// The body of a peer's diff or whole-vault batch as it arrives (packed or plain): never
// more than the declared bound is made, any bytes are refused with the reader's errors or
// read completely, and what is read packs and unpacks to the same JSON.
// fuzz-sources: application/data/sync/diff_codec.cpp application/data/sync/vault_snapshot.cpp
// fuzz-links: PkgConfig::zlib
#include <nlohmann/json.hpp>

#include "application/data/sync/diff_codec.h"
#include "application/data/sync/vault_snapshot.h"
#include "crypto/primitives/crypto_errors.h"
#include "fuzz/fuzz_support.h"

using namespace ostrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::expectOnly<crypto::OstrelCryptoError, nlohmann::json::exception, std::invalid_argument>([&] {
        const Bytes json = diff_codec::unpack(fuzz::bytesOf(data, size));
        fuzz::require(json.size() <= diff_codec::kMaxJsonBytes);
        fuzz::require(diff_codec::unpack(diff_codec::pack(json)) == json);
        fuzz::require(diff_codec::unpack(diff_codec::pack(json, diff_codec::Packing::rows)) == json);
        VaultSnapshot::fromBytes(json);
    });
    return 0;
}
