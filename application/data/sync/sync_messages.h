#pragma once

#include <cstdint>
#include <optional>

#include "application/data/sync/sync_manifest.h"
#include "crypto/primitives/bytes.h"

namespace ostrel::sync_messages {

// The bodies of the round messages, compact JSON with keys in a fixed order:
//   "r1", "r2": {"root", "hlc", "b"?, "a"?, "bd"?, "bh"?, "c"?}
//               "b": the sender's bucket hashes (base64), sent with "r1"; in their place,
//               once both sides have been found holding the same buckets on this session,
//               "a": the digest of those buckets and "bd": the sender's buckets changed
//               since (SyncManifest::encodeBucketDelta, base64); "bh": the digest of the
//               sender's buckets, sent with "r2" when the roots are equal; "c": the sender's
//               cell hashes of the buckets that differ from the peer's (base64), sent with
//               "r2" when the roots differ; "v": 1 when the sender reads the lean forms below
//   "m1", "m2": {"m", "hlc", "k"?}, as plain JSON, or to a peer that said "v", packed as
//               diffs are (diff_codec); diffs to such a peer leave out an unchanged header
inline constexpr std::size_t kMaxBodyBytes = 8 * 1024 * 1024;

struct Root {
    // 0 when missing or not an integer.
    std::int64_t root = 0;
    std::optional<std::int64_t> hlc;
    std::optional<SyncManifest::BucketHashes> buckets;
    // The digest of the buckets both sides held when last found equal, and the sender's
    // bucket changes since.
    struct Since {
        std::int64_t agreed = 0;
        Bytes delta;
    };
    std::optional<Since> since;
    std::optional<std::int64_t> digest;
    struct Cells {
        SyncManifest::BucketSet buckets;
        std::vector<SyncManifest::CellHashes> hashes;
    };
    std::optional<Cells> cells;
    // The sender reads packed manifests and diffs without a header.
    bool lean = false;
};
Bytes encodeRoot(const Root& root);
// The digest of a whole set of bucket hashes.
std::int64_t digestOf(const SyncManifest::BucketHashes& buckets);
std::optional<Root> decodeRoot(ByteView body);

struct Manifest {
    SyncManifest manifest;
    std::optional<std::int64_t> hlc;
    SyncManifest::CellSet cells;
};
Bytes encodeManifest(const SyncManifest& manifest, std::int64_t hlc, const SyncManifest::CellSet& cells,
                     bool packed = false);
// Plain or packed; nothing without an object "m".
std::optional<Manifest> decodeManifest(ByteView body);

}  // namespace ostrel::sync_messages
