/*
 * Keeps a 64-bit hash for each record id, together with XOR digests over 4096 cells, so that two
 * devices can find where they differ without exchanging the whole list. Adding, changing and
 * erasing an entry update the entry list, the key hashes, the index and the cells together; these
 * must stay in step. The top 12 bits of a key's hash choose its cell and the top 8 its bucket, so
 * each bucket covers 16 neighbouring cells. A comparison can narrow from the root to buckets, then
 * cells, then single entries, and the byte codecs carry those stages as big-endian numbers and
 * sets.
 */
#include "application/data/sync/sync_manifest.h"

#include <algorithm>

#include "application/data/merge/utf16_order.h"
#include "crypto/common/json_int64.h"

namespace ostrel {

namespace {

// Hashes are stored signed but calculated unsigned, where overflow wraps instead of being
// undefined. Both casts keep all 64 bits, so going back and forth loses nothing.
std::int64_t asSigned(std::uint64_t value) {
    return static_cast<std::int64_t>(value);
}

std::uint64_t asUnsigned(std::int64_t value) {
    return static_cast<std::uint64_t>(value);
}

void appendBigEndian(Bytes& out, std::uint64_t value) {
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

std::uint64_t readBigEndian(ByteView bytes) {
    std::uint64_t value = 0;
    for (std::uint8_t byte : bytes) value = (value << 8) | byte;
    return value;
}

// One FNV-1a step: XOR first, then multiply modulo 2^64. Swapping the two would change every hash
// and break agreement with peers.
std::uint64_t mix(std::uint64_t hash, std::uint32_t unit) {
    return (hash ^ unit) * fnv::kPrime;
}

}  // namespace

std::int64_t fnv::ofBytes(ByteView bytes) {
    std::uint64_t hash = kOffsetBasis;
    for (std::uint8_t byte : bytes) hash = mix(hash, byte);
    return asSigned(hash);
}

// Hashes UTF-16 units, not the UTF-8 bytes: "é" is one step with 0xE9, not two with 0xC3 and 0xA9.
// For plain ASCII the result equals that of ofBytes.
std::int64_t fnv::ofText(std::string_view text) {
    std::uint64_t hash = kOffsetBasis;
    Utf16Units units(text, 0);
    std::uint32_t unit = 0;
    while (units.next(unit)) hash = mix(hash, unit);
    return asSigned(hash);
}

SyncManifest SyncManifest::of(const std::vector<crypto::NodeRecord>& nodes) {
    SyncManifest manifest;
    manifest.m_entries.reserve(nodes.size());
    manifest.m_index.reserve(nodes.size());
    // If an id occurs twice, the later record's hash replaces the earlier one.
    for (const crypto::NodeRecord& node : nodes) manifest.set(node.id, fnv::ofBytes(node.sealed));
    return manifest;
}

// XOR undoes itself, so the same call adds an entry to its cell and takes it out again. The
// multiplication ties each hash to its key: with XOR alone, two keys in one cell could swap their
// hashes and leave the cell unchanged.
void SyncManifest::toggle(std::uint64_t keyHash, std::int64_t hash) {
    m_cells[keyHash >> 52] ^= (keyHash ^ asUnsigned(hash)) * fnv::kPrime;
}

void SyncManifest::set(const std::string& key, std::int64_t hash) {
    // A new key is given the current size as its index, which is the slot the following append
    // fills.
    const auto [at, inserted] = m_index.try_emplace(key, m_entries.size());
    if (inserted) {
        const std::uint64_t keyHash = asUnsigned(fnv::ofText(key));
        m_entries.emplace_back(key, hash);
        m_keyHashes.push_back(keyHash);
        toggle(keyHash, hash);
    } else {
        const std::size_t i = at->second;
        // The old hash has to leave the cell before it is overwritten, since the cell can only be
        // corrected with the exact value that went in.
        toggle(m_keyHashes[i], m_entries[i].second);
        m_entries[i].second = hash;
        toggle(m_keyHashes[i], hash);
    }
}

void SyncManifest::erase(const std::string& key) {
    const auto at = m_index.find(key);
    if (at == m_index.end()) return;
    const std::size_t i = at->second;
    toggle(m_keyHashes[i], m_entries[i].second);
    m_index.erase(at);
    const std::size_t last = m_entries.size() - 1;
    // The last entry fills the gap so that the list stays dense: erasing A from A, B, C leaves C,
    // B. When the erased entry is itself the last, this step must be skipped, or the index would
    // get the erased key back.
    if (i != last) {
        m_entries[i] = std::move(m_entries[last]);
        m_keyHashes[i] = m_keyHashes[last];
        m_index[m_entries[i].first] = i;
    }
    m_entries.pop_back();
    m_keyHashes.pop_back();
}

// The pointer leads into the entry list and holds only until the next set or erase.
const std::int64_t* SyncManifest::find(const std::string& key) const {
    const auto at = m_index.find(key);
    return at == m_index.end() ? nullptr : &m_entries[at->second].second;
}

// XOR ignores order, so equal entries give equal roots however they were added. An empty manifest
// has root 0.
std::int64_t SyncManifest::root() const {
    std::uint64_t root = 0;
    for (std::uint64_t cell : m_cells) root ^= cell;
    return asSigned(root);
}

std::vector<std::string> SyncManifest::outgoingTo(const SyncManifest& peer) const {
    return outgoingTo(peer, CellSet().set());
}

// Lists keys the peer lacks or holds with another hash. Keys only the peer has are not included;
// they appear when the peer runs the same comparison. A key whose hashes differ is listed on both
// sides.
std::vector<std::string> SyncManifest::outgoingTo(const SyncManifest& peer, const CellSet& cells) const {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        if (!cells.test(m_keyHashes[i] >> 52)) continue;
        const auto& [key, hash] = m_entries[i];
        const std::int64_t* theirs = peer.find(key);
        if (theirs == nullptr || *theirs != hash) out.push_back(key);
    }
    return out;
}

std::size_t SyncManifest::bucketOf(std::string_view key) {
    return static_cast<std::size_t>(asUnsigned(fnv::ofText(key)) >> 56);
}

// A hash starting with the hex digits ABC falls in cell 0xABC (2748) and bucket 0xAB (171), which
// is 2748 / 16 rounded down. Both shifts must keep this relation.
std::size_t SyncManifest::cellOf(std::string_view key) {
    return static_cast<std::size_t>(asUnsigned(fnv::ofText(key)) >> 52);
}

SyncManifest::BucketHashes SyncManifest::bucketHashes() const {
    BucketHashes hashes{};
    for (std::size_t cell = 0; cell < kCells; ++cell) {
        // Each bucket is the XOR of its own cells, so all buckets XORed together give the root.
        hashes[cell / kCellsPerBucket] = asSigned(asUnsigned(hashes[cell / kCellsPerBucket]) ^ m_cells[cell]);
    }
    return hashes;
}

// The bucket must be below kBuckets, as it is used directly to index the cells.
SyncManifest::CellHashes SyncManifest::cellHashes(std::size_t bucket) const {
    CellHashes hashes{};
    for (std::size_t i = 0; i < kCellsPerBucket; ++i) hashes[i] = asSigned(m_cells[bucket * kCellsPerBucket + i]);
    return hashes;
}

SyncManifest::CellSet SyncManifest::cellsOf(const BucketSet& buckets) {
    CellSet cells;
    // Bucket 2, for example, selects cells 32 to 47.
    for (std::size_t cell = 0; cell < kCells; ++cell) cells.set(cell, buckets.test(cell / kCellsPerBucket));
    return cells;
}

SyncManifest SyncManifest::restrictedTo(const CellSet& cells) const {
    if (cells.all()) return *this;
    SyncManifest out;
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        // Adding through set builds the copy's own index and cells, so its root covers just the
        // entries kept.
        if (cells.test(m_keyHashes[i] >> 52)) out.set(m_entries[i].first, m_entries[i].second);
    }
    return out;
}

std::size_t SyncManifest::sizeIn(const CellSet& cells) const {
    return static_cast<std::size_t>(std::count_if(m_keyHashes.begin(), m_keyHashes.end(),
                                                  [&](std::uint64_t keyHash) { return cells.test(keyHash >> 52); }));
}

nlohmann::ordered_json SyncManifest::toJson() const {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    for (const auto& [key, hash] : m_entries) json[key] = hash;
    return json;
}

std::string SyncManifest::toJsonText() const {
    return toJsonText(CellSet().set());
}

std::string SyncManifest::toJsonText(const CellSet& cells) const {
    std::string text = "{";
    text.reserve(m_entries.size() * 64 + 2);
    bool first = true;
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        if (!cells.test(m_keyHashes[i] >> 52)) continue;
        const auto& [key, hash] = m_entries[i];
        if (!first) text += ',';
        first = false;
        // Ids are plain ASCII; anything else is written by the JSON library.
        const bool plain = std::all_of(key.begin(), key.end(), [](char c) {
            // Accepts only characters that JSON takes unescaped. Bytes of non-ASCII text fail
            // whether char is signed (negative) or unsigned (above 0x7F).
            return c >= 0x20 && c < 0x7F && c != '"' && c != '\\';
        });
        if (plain) {
            text += '"';
            text += key;
            text += '"';
        } else {
            text += nlohmann::json(key).dump();
        }
        text += ':';
        text += std::to_string(hash);
    }
    text += '}';
    return text;
}

// A value that is not a 64-bit integer is skipped and anything but an object gives an empty
// manifest. A skipped key counts as missing, so outgoingTo lists it for sending.
template <typename Json>
SyncManifest SyncManifest::fromJson(const Json& json) {
    SyncManifest manifest;
    if (!json.is_object()) return manifest;
    for (auto it = json.begin(); it != json.end(); ++it) {
        if (const std::optional<std::int64_t> value = crypto::jsonInt64(it.value())) {
            manifest.set(std::string(it.key()), *value);
        }
    }
    return manifest;
}

// The template's body is in this source file, so other files can link only to the types
// instantiated here; a further JSON type needs its own line.
template SyncManifest SyncManifest::fromJson<nlohmann::ordered_json>(const nlohmann::ordered_json&);
template SyncManifest SyncManifest::fromJson<nlohmann::json>(const nlohmann::json&);

Bytes SyncManifest::encodeBuckets(const BucketHashes& hashes) {
    Bytes out;
    out.reserve(kBuckets * 8);
    for (std::int64_t hash : hashes) appendBigEndian(out, asUnsigned(hash));
    return out;
}

bool SyncManifest::decodeBuckets(ByteView bytes, BucketHashes& out) {
    // The size is checked before anything is written, so on false the output is untouched.
    if (bytes.size() != kBuckets * 8) return false;
    for (std::size_t i = 0; i < kBuckets; ++i) out[i] = asSigned(readBigEndian(bytes.subspan(i * 8, 8)));
    return true;
}

Bytes SyncManifest::encodeBucketSet(const BucketSet& set) {
    Bytes out(kBuckets / 8, 0);
    for (std::size_t i = 0; i < kBuckets; ++i) {
        // The lowest bit comes first: bucket 10 is bit 2 of byte 1, the value 0x04.
        if (set.test(i)) out[i / 8] |= static_cast<std::uint8_t>(1u << (i % 8));
    }
    return out;
}

bool SyncManifest::decodeBucketSet(ByteView bytes, BucketSet& out) {
    if (bytes.size() != kBuckets / 8) return false;
    out.reset();
    for (std::size_t i = 0; i < kBuckets; ++i) {
        if ((bytes[i / 8] >> (i % 8)) & 1u) out.set(i);
    }
    return true;
}

// Writes the 32-byte set of changed buckets, then their new hashes in ascending bucket order.
// Three changed buckets take 32 + 3 * 8 = 56 bytes.
Bytes SyncManifest::encodeBucketDelta(const BucketHashes& base, const BucketHashes& now) {
    BucketSet changed;
    for (std::size_t i = 0; i < kBuckets; ++i) {
        if (base[i] != now[i]) changed.set(i);
    }
    Bytes out = encodeBucketSet(changed);
    for (std::size_t i = 0; i < kBuckets; ++i) {
        if (changed.test(i)) appendBigEndian(out, asUnsigned(now[i]));
    }
    return out;
}

// The hashes passed in must be the base the sender compared against, since unchanged buckets are
// kept as they are. Both size checks come before the first write, so a refused delta changes
// nothing.
bool SyncManifest::applyBucketDelta(ByteView bytes, BucketHashes& hashes) {
    constexpr std::size_t kMap = kBuckets / 8;
    BucketSet changed;
    if (bytes.size() < kMap || !decodeBucketSet(bytes.subspan(0, kMap), changed)) return false;
    if (bytes.size() - kMap != changed.count() * 8) return false;
    std::size_t at = kMap;
    for (std::size_t i = 0; i < kBuckets; ++i) {
        if (!changed.test(i)) continue;
        hashes[i] = asSigned(readBigEndian(bytes.subspan(at, 8)));
        at += 8;
    }
    return true;
}

// Needs one element for each set bucket, in ascending bucket order, because the cells carry no
// bucket number and the decoder pairs them by position. One bucket takes 32 + 16 * 8 = 160 bytes.
Bytes SyncManifest::encodeCells(const BucketSet& buckets, const std::vector<CellHashes>& hashes) {
    Bytes out = encodeBucketSet(buckets);
    for (const CellHashes& cells : hashes) {
        for (std::int64_t hash : cells) appendBigEndian(out, asUnsigned(hash));
    }
    return out;
}

bool SyncManifest::decodeCells(ByteView bytes, BucketSet& buckets, std::vector<CellHashes>& hashes) {
    constexpr std::size_t kMap = kBuckets / 8;
    if (bytes.size() < kMap || !decodeBucketSet(bytes.subspan(0, kMap), buckets)) return false;
    // By now the bucket set has been filled in, so on false only the hashes keep their earlier
    // content.
    if (bytes.size() - kMap != buckets.count() * kCellsPerBucket * 8) return false;
    hashes.assign(buckets.count(), CellHashes{});
    std::size_t at = kMap;
    for (CellHashes& cells : hashes) {
        for (std::int64_t& hash : cells) {
            hash = asSigned(readBigEndian(bytes.subspan(at, 8)));
            at += 8;
        }
    }
    return true;
}

// Writes each cell number in two bytes, high byte first: cell 0xABC becomes 0A BC. An empty set
// gives no bytes.
Bytes SyncManifest::encodeCellSet(const CellSet& set) {
    Bytes out;
    out.reserve(set.count() * 2);
    for (std::size_t cell = 0; cell < kCells; ++cell) {
        if (!set.test(cell)) continue;
        out.push_back(static_cast<std::uint8_t>(cell >> 8));
        out.push_back(static_cast<std::uint8_t>(cell));
    }
    return out;
}

bool SyncManifest::decodeCellSet(ByteView bytes, CellSet& out) {
    if (bytes.size() % 2 != 0) return false;
    out.reset();
    std::size_t previous = 0;
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        const std::size_t cell = (static_cast<std::size_t>(bytes[i]) << 8) | bytes[i + 1];
        // Strictly rising numbers rule out duplicates and leave one encoding for each set. The
        // first number is exempt from the comparison, since cell 0 would otherwise fail against
        // the starting value 0.
        if (cell >= kCells || (i > 0 && cell <= previous)) return false;
        out.set(cell);
        previous = cell;
    }
    return true;
}

}  // namespace ostrel
