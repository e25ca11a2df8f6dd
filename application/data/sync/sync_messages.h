#pragma once

#include <cstdint>
#include <optional>

#include "application/data/sync/sync_manifest.h"
#include "crypto/primitives/bytes.h"

namespace ostrel::sync_messages {

// The bodies of the round messages, compact JSON with keys in a fixed order:
//   "r1", "r2": {"root", "hlc", "b"?}  "b": the sender's bucket hashes (base64), sent
//               with "r2" when the roots differ
//   "m1", "m2": {"m", "hlc", "k"?}     "m": the sender's manifest for the buckets "k"
//               (base64 bitmap; all buckets when absent)
// Readers cap size and depth before parsing and give nothing for a body they cannot use.

inline constexpr std::size_t kMaxBodyBytes = 8 * 1024 * 1024;

struct Root {
    // 0 when missing or not an integer.
    std::int64_t root = 0;
    std::optional<std::int64_t> hlc;
    std::optional<SyncManifest::BucketHashes> buckets;
};
Bytes encodeRoot(std::int64_t root, std::int64_t hlc, const SyncManifest::BucketHashes* buckets);
std::optional<Root> decodeRoot(ByteView body);

struct Manifest {
    SyncManifest manifest;
    std::optional<std::int64_t> hlc;
    SyncManifest::BucketSet buckets;
};
Bytes encodeManifest(const SyncManifest& manifest, std::int64_t hlc, const SyncManifest::BucketSet& buckets);
// Nothing without an object "m".
std::optional<Manifest> decodeManifest(ByteView body);

}  // namespace ostrel::sync_messages
