#pragma once

#include <cstdint>
#include <optional>

#include "application/data/sync/sync_manifest.h"
#include "crypto/primitives/bytes.h"

namespace ostrel::sync_messages {

// The bodies of the round messages, compact JSON with keys in a fixed order:
//   "r1", "r2": {"root", "hlc", "b"?, "c"?}  "b": the sender's bucket hashes (base64),
//               sent with "r1"; "c": the sender's cell hashes of the buckets that differ
//               from the peer's "b" (base64), sent with "r2" when the roots differ
//   "m1", "m2": {"m", "hlc", "k"?}     "m": the sender's manifest for the cells "k"
//               (base64 cell numbers; all cells when absent)
// Readers cap size and depth before parsing and give nothing for a body they cannot use.

inline constexpr std::size_t kMaxBodyBytes = 8 * 1024 * 1024;

struct Root {
    // 0 when missing or not an integer.
    std::int64_t root = 0;
    std::optional<std::int64_t> hlc;
    std::optional<SyncManifest::BucketHashes> buckets;
    struct Cells {
        SyncManifest::BucketSet buckets;
        std::vector<SyncManifest::CellHashes> hashes;
    };
    std::optional<Cells> cells;
};
Bytes encodeRoot(std::int64_t root, std::int64_t hlc, const SyncManifest::BucketHashes* buckets,
                 const Root::Cells* cells = nullptr);
std::optional<Root> decodeRoot(ByteView body);

struct Manifest {
    SyncManifest manifest;
    std::optional<std::int64_t> hlc;
    SyncManifest::CellSet cells;
};
Bytes encodeManifest(const SyncManifest& manifest, std::int64_t hlc, const SyncManifest::CellSet& cells);
// Nothing without an object "m".
std::optional<Manifest> decodeManifest(ByteView body);

}  // namespace ostrel::sync_messages
