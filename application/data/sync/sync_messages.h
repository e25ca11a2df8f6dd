#pragma once

#include <cstdint>
#include <optional>

#include "application/data/sync/sync_manifest.h"
#include "crypto/primitives/bytes.h"

namespace ostrel::sync_messages {

// The bodies of the round messages, compact JSON with keys in a fixed order:
//   "r1", "r2": {"root", "hlc", "b"?, "a"?, "bd"?, "bh"?, "c"?, "w"?}
//               "b": the sender's bucket hashes (base64), sent with "r1"; in their place,
//               once both sides have been found holding the same buckets on this session,
//               "a": the digest of those buckets and "bd": the sender's buckets changed
//               since (SyncManifest::encodeBucketDelta, base64); "bh": the digest of the
//               sender's buckets, sent with "r2" when the roots are equal; "c": the sender's
//               cell hashes of the buckets that differ from the peer's (base64), sent with
//               "r2" when the roots differ; "v": the lean forms the sender reads (below);
//               "md": with "v" 2, the digest of the sender's media inventory; "w": the
//               sender's time (ms since the epoch) as it sends, so that each side learns
//               how far apart the two clocks are
//   "m1", "m2": {"m", "hlc", "k"?}, as plain JSON, or to a peer that said "v", packed as
//               diffs are (diff_codec); diffs to such a peer leave out an unchanged header
// "v" 1: packed manifests and diffs without an unchanged header. "v" 2 besides: sealed
// messages without their nonce (sync_auth), no "insync" after equal roots (both sides
// said 2: the responder counts its "r2" as the end of such a round), no media exchange
// after a round whose "md" were equal on both sides, and "r1"/"r2" in the binary form:
// the byte 0x01, then per member a tag byte, a 2-byte big-endian length and the value
// (integers 8 bytes big-endian, the base64 members as their raw bytes); tags "r" root,
// "h" hlc, "b", "a", "d" (for "bd"), "x" (for "bh"), "c", "v", "m" (for "md"), "u", "w".
// Unknown tags are skipped.
inline constexpr std::size_t kMaxBodyBytes = 8 * 1024 * 1024;
// The lean forms this device reads.
inline constexpr std::int64_t kReads = 2;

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
    // The lean forms the sender reads ("v"), 0 for none.
    std::int64_t reads = 0;
    // The digest of the sender's media inventory.
    std::optional<std::int64_t> media;
    // With "c": which of those buckets' cells the sender changed since both sides were last
    // found holding the same ("u", SyncManifest::encodeCellSet). The initiator's manifest
    // then needs entries only for those: the sender's other rows are ones it already held.
    std::optional<SyncManifest::CellSet> changedSince;
    // The sender's time as it sent ("w"): the time its stamps follow.
    std::optional<std::int64_t> time;
};
// JSON, or the binary form for a peer that reads it.
Bytes encodeRoot(const Root& root, bool binary = false);
// The digest of a whole set of bucket hashes.
std::int64_t digestOf(const SyncManifest::BucketHashes& buckets);
// Either form; nothing for a body that is neither.
std::optional<Root> decodeRoot(ByteView body);

struct Manifest {
    SyncManifest manifest;
    std::optional<std::int64_t> hlc;
    SyncManifest::CellSet cells;
};
Bytes encodeManifest(const SyncManifest& manifest, std::int64_t hlc, const SyncManifest::CellSet& cells,
                     bool packed = false);
// The same for the manifest's entries in the `listed` cells only (its restrictedTo(listed)),
// without copying them first.
Bytes encodeManifest(const SyncManifest& manifest, const SyncManifest::CellSet& listed, std::int64_t hlc,
                     const SyncManifest::CellSet& cells, bool packed);
// Plain or packed; nothing without an object "m".
std::optional<Manifest> decodeManifest(ByteView body);

}  // namespace ostrel::sync_messages
