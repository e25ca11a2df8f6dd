// A peer's vault snapshot (a sync diff or the whole-vault copy at pairing): any bytes are
// refused with one of the reader's errors or read completely, and what is read writes back
// to bytes that read the same.
// fuzz-sources: application/data/sync/vault_snapshot.cpp
#include <nlohmann/json.hpp>

#include "application/data/sync/vault_snapshot.h"
#include "crypto/primitives/crypto_errors.h"
#include "fuzz/fuzz_support.h"

using namespace ostrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::expectOnly<crypto::OstrelCryptoError, nlohmann::json::exception, std::invalid_argument>([&] {
        const VaultSnapshot read = VaultSnapshot::fromBytes(fuzz::bytesOf(data, size));
        const VaultSnapshot again = VaultSnapshot::fromBytes(read.toBytes());
        fuzz::require(again.nodes == read.nodes && again.grants == read.grants && again.header == read.header &&
                      again.deleted == read.deleted && again.methods.size() == read.methods.size());
    });
    return 0;
}
