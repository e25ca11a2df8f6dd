// An account membership as a peer's diff carries it (roster, signed removals, device
// directory, removal guard): refused with an error or read completely, and what is read
// writes back to bytes that read the same; merging it with itself changes nothing.
// fuzz-sources: application/data/sync/account_membership.cpp application/data/sync/device_directory.cpp
// fuzz-sources: application/data/sync/revocation_log.cpp application/data/sync/device_revocation.cpp
// fuzz-sources: application/data/sync/sync_key_roster.cpp application/data/merge/utf16_order.cpp
#include <nlohmann/json.hpp>

#include "application/data/sync/account_membership.h"
#include "crypto/primitives/crypto_errors.h"
#include "fuzz/fuzz_support.h"

using namespace ostrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::expectOnly<crypto::OstrelCryptoError, nlohmann::json::exception, std::invalid_argument>([&] {
        const AccountMembership read = AccountMembership::fromBytes(fuzz::bytesOf(data, size));
        const AccountMembership again = AccountMembership::fromBytes(read.toBytes());
        fuzz::require(again.toBytes() == read.toBytes());
        fuzz::require(again.mergedWith(again).directory == again.directory);
    });
    return 0;
}
