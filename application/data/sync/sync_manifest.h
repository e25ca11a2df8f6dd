#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "crypto/primitives/bytes.h"
#include "crypto/vault/node_record.h"

namespace ostrel {

// FNV-1a 64 with the standard offset basis and prime. Every hash and root travels as a
// signed 64-bit integer holding the same 64 bits.
namespace fnv {
inline constexpr std::uint64_t kOffsetBasis = 0xcbf29ce484222325ULL;
inline constexpr std::uint64_t kPrime = 0x100000001b3ULL;
// Over bytes, one byte a unit.
std::int64_t ofBytes(ByteView bytes);
// Over a UTF-8 text, one UTF-16 code unit a unit (for ASCII the byte values); bytes that
// are not valid UTF-8 count as one unit each.
std::int64_t ofText(std::string_view text);
}  // namespace fnv

// What a device holds, as a map from row key to a 64-bit hash of the stored (sealed) row,
// in the order the rows were read. Node rows are keyed by their id; the other tables'
// rows by keys that start with a character no node id has (see DeviceSync), so that one
// manifest can name everything a peer might lack.
//
// Keys fall into kCells cells by the top 12 bits of their key hash, kCellsPerBucket
// neighbouring cells making one of kBuckets buckets. Two devices whose roots differ
// compare one hash per bucket, then one per cell of the buckets that differ, and swap
// entries only for the cells that differ, so what crosses the wire grows with what
// changed, not with the vault. Cell hashes are kept up to date on every set and erase.
class SyncManifest {
public:
    static constexpr std::size_t kBuckets = 256;
    static constexpr std::size_t kCellsPerBucket = 16;
    static constexpr std::size_t kCells = kBuckets * kCellsPerBucket;
    using BucketSet = std::bitset<kBuckets>;
    using CellSet = std::bitset<kCells>;
    using BucketHashes = std::array<std::int64_t, kBuckets>;
    using CellHashes = std::array<std::int64_t, kCellsPerBucket>;

    // id -> FNV-1a 64 of each record's sealed payload; a repeated id keeps its first
    // position and takes the later value.
    static SyncManifest of(const std::vector<crypto::NodeRecord>& nodes);

    void set(const std::string& key, std::int64_t hash);
    // Removes the key (the last entry takes its place); nothing when absent.
    void erase(const std::string& key);
    std::size_t size() const { return m_entries.size(); }
    const std::vector<std::pair<std::string, std::int64_t>>& entries() const { return m_entries; }
    // Nothing when the key is absent.
    const std::int64_t* find(const std::string& key) const;

    // XOR over all entries of ((FNV of the key's text) XOR hash) times the prime; 0 when
    // empty. Independent of the order of the entries.
    std::int64_t root() const;
    // The keys of this manifest, in its order, whose hash the peer lacks or holds with
    // another value. Keys only the peer has are not listed.
    std::vector<std::string> outgoingTo(const SyncManifest& peer) const;
    // The same among the keys that fall into the given cells: restrictedTo(cells)'s, found
    // without building that copy (a whole vault's took tens of milliseconds).
    std::vector<std::string> outgoingTo(const SyncManifest& peer, const CellSet& cells) const;

    // The bucket and cell of a key, the root of each bucket's entries, and the roots of
    // one bucket's cells.
    static std::size_t bucketOf(std::string_view key);
    static std::size_t cellOf(std::string_view key);
    BucketHashes bucketHashes() const;
    CellHashes cellHashes(std::size_t bucket) const;
    // The hash of every cell, in cell order.
    const std::array<std::uint64_t, kCells>& allCellHashes() const { return m_cells; }
    // Every cell of the given buckets.
    static CellSet cellsOf(const BucketSet& buckets);
    // Only the entries that fall into the given cells.
    SyncManifest restrictedTo(const CellSet& cells) const;
    // How many entries fall into them.
    std::size_t sizeIn(const CellSet& cells) const;

    // {key: hash, ...}, hashes as signed decimal integers.
    nlohmann::ordered_json toJson() const;
    // The same as compact text, written directly: building the ordered JSON value looks
    // up every key it adds among those before it, which took a second at 20,000 entries.
    std::string toJsonText() const;
    // Only the entries that fall into the given cells: restrictedTo(cells).toJsonText(),
    // without building that copy.
    std::string toJsonText(const CellSet& cells) const;
    // Members whose value is not an integer are skipped; nothing else is checked.
    template <typename Json>
    static SyncManifest fromJson(const Json& json);

    // Bucket hashes as 8 bytes each, big-endian, and a bucket set as a 32-byte bitmap.
    static Bytes encodeBuckets(const BucketHashes& hashes);
    // Nothing when the size is not kBuckets * 8.
    static bool decodeBuckets(ByteView bytes, BucketHashes& out);
    static Bytes encodeBucketSet(const BucketSet& set);
    static bool decodeBucketSet(ByteView bytes, BucketSet& out);
    // The cell hashes of some buckets: the bucket set's bitmap, then each set bucket's
    // cell hashes (8 bytes each, big-endian), in bucket order.
    static Bytes encodeCells(const BucketSet& buckets, const std::vector<CellHashes>& hashes);
    // False when the bitmap is short or the hashes do not match it in number.
    static bool decodeCells(ByteView bytes, BucketSet& buckets, std::vector<CellHashes>& hashes);
    // The buckets whose hash differs from `base`: their set's bitmap, then each one's hash
    // now (8 bytes, big-endian), in bucket order. Applied to `base`, it gives `now`.
    static Bytes encodeBucketDelta(const BucketHashes& base, const BucketHashes& now);
    // False when the bitmap is short or the hashes do not match it in number.
    static bool applyBucketDelta(ByteView bytes, BucketHashes& hashes);
    // A cell set as its cell numbers, 2 bytes each, big-endian, ascending.
    static Bytes encodeCellSet(const CellSet& set);
    // False for an odd size, a number out of range or not ascending.
    static bool decodeCellSet(ByteView bytes, CellSet& out);

private:
    void toggle(std::uint64_t keyHash, std::int64_t hash);

    std::vector<std::pair<std::string, std::int64_t>> m_entries;
    // The FNV of each entry's key, beside it.
    std::vector<std::uint64_t> m_keyHashes;
    std::unordered_map<std::string, std::size_t> m_index;
    std::array<std::uint64_t, kCells> m_cells{};
};

extern template SyncManifest SyncManifest::fromJson<nlohmann::ordered_json>(const nlohmann::ordered_json&);
extern template SyncManifest SyncManifest::fromJson<nlohmann::json>(const nlohmann::json&);

}  // namespace ostrel
