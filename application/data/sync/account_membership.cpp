#include "application/data/sync/account_membership.h"

#include <algorithm>

#include "crypto/common/base64.h"
#include "crypto/common/json_int64.h"
#include "crypto/common/json_reader.h"
#include "crypto/primitives/crypto_backend.h"
#include "crypto/primitives/crypto_errors.h"

namespace ostrel {

namespace {

constexpr std::string_view kTagLabel = "ostrel.sync.account-tag.";
// Roster, log, directory, guard, an entry and an admission inside it.
constexpr int kMaxDepth = 5;
// A roster and directory of a few hundred devices stay far below this.
constexpr std::size_t kMaxBytes = 4 * 1024 * 1024;

std::optional<Bytes> textBytes(const nlohmann::json& json, const char* name) {
    const auto it = json.find(name);
    if (it == json.end() || !it->is_string()) return std::nullopt;
    return crypto::fromBase64(it->get<std::string>());
}

// The guard both sides keep: the later stamp, then one with a password, then the larger text.
const std::optional<RemovalGuard>& laterGuard(const std::optional<RemovalGuard>& a,
                                              const std::optional<RemovalGuard>& b) {
    if (!a || !b) return a ? a : b;
    if (a->updated != b->updated) return a->updated > b->updated ? a : b;
    if (a->hasPassword() != b->hasPassword()) return a->hasPassword() ? a : b;
    return a->toJson().dump() >= b->toJson().dump() ? a : b;
}

}  // namespace

nlohmann::ordered_json RemovalGuard::toJson() const {
    nlohmann::ordered_json json;
    if (salt) json["s"] = crypto::toBase64(*salt);
    if (hash) json["h"] = crypto::toBase64(*hash);
    json["u"] = updated;
    return json;
}

RemovalGuard RemovalGuard::fromJson(const nlohmann::json& json) {
    RemovalGuard guard;
    guard.salt = textBytes(json, "s");
    guard.hash = textBytes(json, "h");
    const auto u = json.find("u");
    const std::optional<std::int64_t> updated = u == json.end() ? std::nullopt : crypto::jsonInt64(*u);
    if (!updated) throw crypto::MalformedRecordError("removal guard needs the integer u");
    guard.updated = *updated;
    return guard;
}

AccountMembership AccountMembership::create(std::int64_t now, crypto::CryptoBackend& backend, ByteView encryptionKey,
                                            ByteView signingKey, const std::string& name) {
    AccountMembership m;
    m.roster = SyncKeyRoster::create(backend, encryptionKey);
    m.directory = DeviceDirectory().withDevice(DeviceEntry{.deviceKey = Bytes(signingKey.begin(), signingKey.end()),
                                                           .name = name,
                                                           .encryptionKey = Bytes(encryptionKey.begin(), encryptionKey.end()),
                                                           .updated = now});
    return m;
}

AccountMembership AccountMembership::admit(std::int64_t now, crypto::CryptoBackend& backend, ByteView encryptionKey,
                                           ByteView signingKey, const std::string& name, const std::string& signature,
                                           const crypto::AsymmetricKeyPair& self,
                                           const crypto::AsymmetricKeyPair* authority) const {
    AccountMembership m = *this;
    m.roster = roster.admit(backend, encryptionKey, self);
    DeviceEntry entry{.deviceKey = Bytes(signingKey.begin(), signingKey.end()),
                      .name = name,
                      .encryptionKey = Bytes(encryptionKey.begin(), encryptionKey.end()),
                      .updated = now};
    if (!signature.empty()) entry.signature = signature;
    if (authority != nullptr) entry.admission = DeviceAdmission::issue(now, *authority, backend, signingKey);
    // A new admission replaces whatever was held, a tombstone included.
    m.directory = directory.without(signingKey).withDevice(entry);
    return m;
}

AccountMembership AccountMembership::remove(std::int64_t now, const crypto::AsymmetricKeyPair& authority,
                                            crypto::CryptoBackend& backend, ByteView removedSigningKey,
                                            const std::vector<Bytes>& stayingEncryptionKeys) const {
    AccountMembership m = *this;
    m.revocations.add(DeviceRevocation::issue(now, authority, backend, removedSigningKey));
    m.revocations = m.revocations.sorted();
    m.roster = roster.rotate(backend, stayingEncryptionKeys);
    m.directory = directory.withRemoval(removedSigningKey, now);
    return m;
}

AccountMembership AccountMembership::withDirectory(DeviceDirectory d) const {
    AccountMembership m = *this;
    m.directory = std::move(d);
    return m;
}

AccountMembership AccountMembership::withRemovalGuard(std::optional<RemovalGuard> g) const {
    AccountMembership m = *this;
    m.guard = std::move(g);
    return m;
}

AccountMembership AccountMembership::mergedWith(const AccountMembership& other) const {
    AccountMembership m;
    m.roster = roster.mergedWith(other.roster);
    m.revocations = revocations;
    m.revocations.merge(other.revocations);
    m.revocations = m.revocations.sorted();
    m.directory = directory.mergedWith(other.directory);
    m.guard = laterGuard(guard, other.guard);
    return m;
}

RevocationLog AccountMembership::effectiveRevocations(crypto::CryptoBackend& backend,
                                                      ByteView authorityPublicKey) const {
    std::vector<DeviceRevocation> inForce;
    for (const DeviceRevocation& revocation : revocations.entries()) {
        const DeviceEntry* entry = directory.entryFor(revocation.deviceKey);
        const bool readmitted = entry != nullptr && entry->admission && entry->admission->time > revocation.time &&
                                entry->admission->isValid(backend, authorityPublicKey, revocation.deviceKey);
        if (!readmitted) inForce.push_back(revocation);
    }
    return RevocationLog(inForce);
}

nlohmann::ordered_json AccountMembership::toJson() const {
    nlohmann::ordered_json json;
    json["r"] = roster.toJson();
    json["x"] = revocations.toJson();
    if (!directory.isEmpty()) json["d"] = directory.toJson();
    if (guard) json["rg"] = guard->toJson();
    return json;
}

AccountMembership AccountMembership::fromJson(const nlohmann::json& json) {
    if (!json.is_object()) throw crypto::MalformedRecordError("membership is not an object");
    const auto r = json.find("r");
    const auto x = json.find("x");
    if (r == json.end() || !r->is_object()) throw crypto::MalformedRecordError("membership needs the roster");
    if (x == json.end() || !x->is_array()) throw crypto::MalformedRecordError("membership needs the revocations");
    AccountMembership m;
    m.roster = SyncKeyRoster::fromJson(*r);
    m.revocations = RevocationLog::fromJson(*x);
    if (const auto d = json.find("d"); d != json.end()) m.directory = DeviceDirectory::fromJson(*d);
    if (const auto g = json.find("rg"); g != json.end() && g->is_object()) m.guard = RemovalGuard::fromJson(*g);
    return m;
}

Bytes AccountMembership::toBytes() const {
    return ostrel::toBytes(toJson().dump());
}

AccountMembership AccountMembership::fromBytes(ByteView bytes) {
    if (bytes.size() > kMaxBytes) throw crypto::MalformedRecordError("membership too large");
    return fromJson(crypto::parseJson<nlohmann::json>(bytes, kMaxDepth));
}

std::string accountTagOf(crypto::CryptoBackend& backend, const std::string& vaultId) {
    std::string input(kTagLabel);
    input += vaultId;
    const Bytes digest = backend.blake2b(ByteView(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()), 64);
    std::string tag = crypto::toBase64(ByteView(digest).first(16));
    std::replace(tag.begin(), tag.end(), '+', '-');
    std::replace(tag.begin(), tag.end(), '/', '_');
    tag.erase(std::remove(tag.begin(), tag.end(), '='), tag.end());
    return tag;
}

}  // namespace ostrel
