#include "application/data/sync/sync_manifest.h"

#include "application/data/sync/utf16_order.h"
#include "crypto/common/json_int64.h"

namespace ostrel {

namespace {

std::int64_t asSigned(std::uint64_t value) {
    return static_cast<std::int64_t>(value);
}

std::uint64_t asUnsigned(std::int64_t value) {
    return static_cast<std::uint64_t>(value);
}

std::uint64_t mix(std::uint64_t hash, std::uint32_t unit) {
    return (hash ^ unit) * fnv::kPrime;
}

std::uint64_t entryTerm(std::string_view key, std::int64_t hash) {
    return (asUnsigned(fnv::ofText(key)) ^ asUnsigned(hash)) * fnv::kPrime;
}

}  // namespace

std::int64_t fnv::ofBytes(ByteView bytes) {
    std::uint64_t hash = kOffsetBasis;
    for (std::uint8_t byte : bytes) hash = mix(hash, byte);
    return asSigned(hash);
}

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
    for (const crypto::NodeRecord& node : nodes) manifest.set(node.id, fnv::ofBytes(node.sealed));
    return manifest;
}

void SyncManifest::set(const std::string& key, std::int64_t hash) {
    const auto [at, inserted] = m_index.try_emplace(key, m_entries.size());
    if (inserted) {
        m_entries.emplace_back(key, hash);
    } else {
        m_entries[at->second].second = hash;
    }
}

const std::int64_t* SyncManifest::find(const std::string& key) const {
    const auto at = m_index.find(key);
    return at == m_index.end() ? nullptr : &m_entries[at->second].second;
}

std::int64_t SyncManifest::root() const {
    std::uint64_t root = 0;
    for (const auto& [key, hash] : m_entries) root ^= entryTerm(key, hash);
    return asSigned(root);
}

std::vector<std::string> SyncManifest::outgoingTo(const SyncManifest& peer) const {
    std::vector<std::string> out;
    for (const auto& [key, hash] : m_entries) {
        const std::int64_t* theirs = peer.find(key);
        if (theirs == nullptr || *theirs != hash) out.push_back(key);
    }
    return out;
}

std::size_t SyncManifest::bucketOf(std::string_view key) {
    return static_cast<std::size_t>(asUnsigned(fnv::ofText(key)) >> 56) % kBuckets;
}

SyncManifest::BucketHashes SyncManifest::bucketHashes() const {
    BucketHashes hashes{};
    for (const auto& [key, hash] : m_entries) {
        const std::uint64_t keyHash = asUnsigned(fnv::ofText(key));
        const std::size_t bucket = static_cast<std::size_t>(keyHash >> 56) % kBuckets;
        hashes[bucket] = asSigned(asUnsigned(hashes[bucket]) ^ ((keyHash ^ asUnsigned(hash)) * fnv::kPrime));
    }
    return hashes;
}

SyncManifest SyncManifest::restrictedTo(const BucketSet& buckets) const {
    SyncManifest out;
    if (buckets.all()) return *this;
    for (const auto& [key, hash] : m_entries) {
        if (buckets.test(bucketOf(key))) out.set(key, hash);
    }
    return out;
}

nlohmann::ordered_json SyncManifest::toJson() const {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    for (const auto& [key, hash] : m_entries) json[key] = hash;
    return json;
}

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

template SyncManifest SyncManifest::fromJson<nlohmann::ordered_json>(const nlohmann::ordered_json&);
template SyncManifest SyncManifest::fromJson<nlohmann::json>(const nlohmann::json&);

Bytes SyncManifest::encodeBuckets(const BucketHashes& hashes) {
    Bytes out;
    out.reserve(kBuckets * 8);
    for (std::int64_t hash : hashes) {
        const std::uint64_t value = asUnsigned(hash);
        for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
    return out;
}

bool SyncManifest::decodeBuckets(ByteView bytes, BucketHashes& out) {
    if (bytes.size() != kBuckets * 8) return false;
    for (std::size_t i = 0; i < kBuckets; ++i) {
        std::uint64_t value = 0;
        for (std::size_t j = 0; j < 8; ++j) value = (value << 8) | bytes[i * 8 + j];
        out[i] = asSigned(value);
    }
    return true;
}

Bytes SyncManifest::encodeBucketSet(const BucketSet& set) {
    Bytes out(kBuckets / 8, 0);
    for (std::size_t i = 0; i < kBuckets; ++i) {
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

}  // namespace ostrel
