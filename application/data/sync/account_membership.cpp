/*
 * Builds, changes, merges and serialises the account's membership value. Operations work on
 * copies; a removal, and an admission made with the authority key, also pass through the checked
 * merge, which drops revocations and admissions that are badly signed or dated too far ahead
 * before it chooses between two sides. Removals and admissions of a device are weighed by time:
 * only a strictly later admission lifts a removal, so a tie leaves the device removed. That rule
 * appears in admit, remove, the checked merge and effectiveRevocations, and has to stay the same
 * in all four.
 */
#include "application/data/sync/account_membership.h"

#include <algorithm>
#include <limits>
#include <map>

#include "application/data/merge/hlc.h"
#include "crypto/common/base64.h"
#include "crypto/common/json_int64.h"
#include "crypto/common/json_reader.h"
#include "crypto/primitives/crypto_backend.h"
#include "crypto/primitives/crypto_errors.h"

namespace ostrel {

namespace {

// Part of the hashed text: a device using another label would compute another tag for the same
// vault.
constexpr std::string_view kTagLabel = "ostrel.sync.account-tag.";
// Roster, log, directory, guard, an entry and an admission inside it.
constexpr int kMaxDepth = 5;
// A roster and directory of a few hundred devices stay far below this.
constexpr std::size_t kMaxBytes = 4 * 1024 * 1024;

// A missing member and one that is not a string both give none rather than an error.
std::optional<Bytes> textBytes(const nlohmann::json& json, const char* name) {
    const auto it = json.find(name);
    if (it == json.end() || !it->is_string()) return std::nullopt;
    return crypto::fromBase64(it->get<std::string>());
}

// The guard both sides keep: the later stamp, then one with a password, then the larger text.
const std::optional<RemovalGuard>& laterGuard(const std::optional<RemovalGuard>& a,
                                              const std::optional<RemovalGuard>& b) {
    // The result refers to one of the arguments, so it must not outlive them. With neither
    // present, the empty b is returned.
    if (!a || !b) return a ? a : b;
    if (a->updated != b->updated) return a->updated > b->updated ? a : b;
    if (a->hasPassword() != b->hasPassword()) return a->hasPassword() ? a : b;
    // Equal texts mean equal guards, so the winner does not depend on which side is a.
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
    // The stamp is the one required member, because laterGuard orders guards by it first; s and h
    // may be absent.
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

// Merging the value with itself runs the checked merge's filter over a single set of records.
// Without an authority key there is no filtering and no signed admission: the device is listed,
// but a removal of it held here stays in force.
AccountMembership AccountMembership::admit(std::int64_t now, crypto::CryptoBackend& backend, ByteView encryptionKey,
                                           ByteView signingKey, const std::string& name, const std::string& signature,
                                           const crypto::AsymmetricKeyPair& self,
                                           const crypto::AsymmetricKeyPair* authority) const {
    // What this device does not believe (forged, or dated beyond its reach) goes first:
    // a removal dated far ahead would otherwise outlive the admission made now.
    AccountMembership m = authority != nullptr ? mergedWith(*this, backend, authority->publicKey, now) : *this;
    m.roster = roster.admit(backend, encryptionKey, self);
    DeviceEntry entry{.deviceKey = Bytes(signingKey.begin(), signingKey.end()),
                      .name = name,
                      .encryptionKey = Bytes(encryptionKey.begin(), encryptionKey.end()),
                      .updated = now};
    // Empty text means the caller has no signature; the member is then left unset.
    if (!signature.empty()) entry.signature = signature;
    if (authority != nullptr) {
        // After every removal of that device held here, whatever clock dated it.
        std::int64_t at = now;
        // Adding 1 makes the admission strictly later, as lifting a removal requires: with now =
        // 1000 and a held removal at 1500 that is within reach, the admission is dated 1501. The
        // largest int64 is used as it is, since adding 1 would overflow.
        if (const DeviceRevocation* removal = m.revocations.find(signingKey)) {
            at = std::max(at, removal->time == std::numeric_limits<std::int64_t>::max() ? removal->time
                                                                                         : removal->time + 1);
        }
        entry.admission = DeviceAdmission::issue(at, *authority, backend, signingKey);
        entry = entry.namedBy(*authority, backend);
    }
    // A new admission replaces whatever was held, a tombstone included.
    m.directory = m.directory.without(signingKey).withDevice(entry);
    return m;
}

AccountMembership AccountMembership::remove(std::int64_t now, const crypto::AsymmetricKeyPair& authority,
                                            crypto::CryptoBackend& backend, ByteView removedSigningKey,
                                            const std::vector<Bytes>& stayingEncryptionKeys) const {
    // No earlier than the admission in force: a removal at the admission's time ends it. An
    // admission dated beyond the reach of now is not believed, and the merge below drops it.
    std::int64_t at = now;
    const DeviceEntry* held = directory.entryFor(removedSigningKey);
    // An admission counts only if the merge below would keep it. Otherwise one dated far ahead
    // would pull the removal's date beyond the reach, and the merge would then drop the removal
    // itself.
    if (held != nullptr && held->admission && held->admission->time <= membershipReach(now) &&
        held->admission->isValid(backend, authority.publicKey, removedSigningKey)) {
        // No added 1 as in admit, since a tie already favours the removal: now = 1000 and an
        // admission at 1500 give 1500.
        at = std::max(at, held->admission->time);
    }
    AccountMembership m = *this;
    // The list is passed on as given, so the caller must leave out the removed device's encryption
    // key.
    m.roster = roster.rotate(backend, stayingEncryptionKeys);
    AccountMembership removal = m;
    // This side's log holds the new removal alone; older ones reach the merge through m.
    removal.revocations = RevocationLog({DeviceRevocation::issue(at, authority, backend, removedSigningKey)});
    // The tombstone needs exactly the revocation's time, because the merge discards one that no
    // valid revocation matches.
    removal.directory = directory.withRemoval(removedSigningKey, at);
    // If an earlier removal of the device is still in force, the merge keeps that one instead of
    // the new one.
    return m.mergedWith(removal, backend, authority.publicKey, now);
}

AccountMembership AccountMembership::withDirectory(DeviceDirectory d) const {
    AccountMembership m = *this;
    m.directory = std::move(d);
    return m;
}

// Replaces the guard without comparing stamps. Passing none does not last: merging with a side
// that still has a guard brings it back. To drop the password for good, pass a guard without salt
// and hash but with a later stamp.
AccountMembership AccountMembership::withRemovalGuard(std::optional<RemovalGuard> g) const {
    AccountMembership m = *this;
    m.guard = std::move(g);
    return m;
}

// Compares the two sides without checking signatures or dates.
AccountMembership AccountMembership::mergedWith(const AccountMembership& other) const {
    AccountMembership m;
    m.roster = roster.mergedWith(other.roster);
    m.revocations = revocations;
    m.revocations.merge(other.revocations);
    // Sorted so that the log's order does not depend on which side the merge started from.
    m.revocations = m.revocations.sorted();
    m.directory = directory.mergedWith(other.directory);
    m.guard = laterGuard(guard, other.guard);
    return m;
}

AccountMembership AccountMembership::mergedWith(const AccountMembership& other, crypto::CryptoBackend& backend,
                                               ByteView authorityPublicKey, std::int64_t now) const {
    AccountMembership m;
    m.roster = roster.mergedWith(other.roster);
    m.guard = laterGuard(guard, other.guard);

    // Any syncing device can write any record: what the authority did not sign goes. A
    // device that once held the authority's key can sign anything, so what is dated beyond
    // this device's clock goes too: such a removal or admission would outlive every later one.
    const std::int64_t reach = membershipReach(now);
    // Collects from both sides, so a revocation they share appears twice; the choice per device
    // below reduces it to one.
    std::vector<DeviceRevocation> valid;
    for (const AccountMembership* side : {this, &other}) {
        for (const DeviceRevocation& revocation : side->revocations.entries()) {
            // The date comes first, which spares a signature check for records out of reach.
            if (revocation.time <= reach && revocation.isValid(backend, authorityPublicKey)) valid.push_back(revocation);
        }
    }
    // Filters each directory before the two are merged; afterwards would be too late, as an
    // invalid record might already have displaced a valid one.
    const auto signedOnly = [&](const DeviceDirectory& side) {
        DeviceDirectory out;
        for (DeviceEntry entry : side.devices()) {
            if (entry.admission && (entry.admission->time > reach ||
                                    !entry.admission->isValid(backend, authorityPublicKey, entry.deviceKey))) {
                // Only the admission goes; the device stays listed.
                entry.admission.reset();
            }
            // A name counts only where the device itself or the authority signed it.
            if (entry.nameSignature && (entry.updated > reach || !entry.nameCounts(backend, authorityPublicKey))) {
                // The name's text stays in the entry without its signature.
                entry.nameSignature.reset();
            }
            // Both key and time must match: a tombstone at 1500 is dropped when the device's only
            // valid revocation is dated 1400. Since valid covers both sides, the backing
            // revocation may come from the other one.
            const bool backed = entry.removedAt && std::any_of(valid.begin(), valid.end(), [&](const auto& r) {
                                    return r.deviceKey == entry.deviceKey && r.time == *entry.removedAt;
                                });
            if (!backed) entry.removedAt.reset();
            out = out.withDevice(entry);
        }
        return out;
    };
    DeviceDirectory merged = signedOnly(directory).mergedWith(signedOnly(other.directory));

    // Per device the earliest revocation that the device's admission does not lift; a
    // removal after a re-admission is not lost to the removal before it.
    const auto admittedAt = [&](ByteView deviceKey) {
        // The entries in merged have been filtered, so an admission found here needs no second
        // signature check.
        const DeviceEntry* entry = merged.entryFor(deviceKey);
        return entry != nullptr && entry->admission ? std::optional<std::int64_t>(entry->admission->time) : std::nullopt;
    };
    const auto inForce = [&](const DeviceRevocation& r) {
        const std::optional<std::int64_t> admitted = admittedAt(r.deviceKey);
        // With an admission at 1500, a removal at 1500 stands and one at 1499 is lifted.
        return !admitted || r.time >= *admitted;
    };
    const auto before = [&](const DeviceRevocation& a, const DeviceRevocation& b) {
        // In force outranks earlier. With an admission at 100 and removals at 50, 200 and 300, the
        // one at 50 is lifted, so 200 is kept. By time alone 50 would win, and the device would
        // count as admitted again.
        if (inForce(a) != inForce(b)) return inForce(a);
        if (a.time != b.time) return a.time < b.time;
        // Settles two different revocations with the same time; otherwise the first one seen would
        // stay, and the result would depend on the side that started the merge.
        return a.signature < b.signature;
    };
    std::map<Bytes, DeviceRevocation> chosen;
    for (const DeviceRevocation& revocation : valid) {
        const auto held = chosen.find(revocation.deviceKey);
        if (held == chosen.end()) chosen.emplace(revocation.deviceKey, revocation);
        else if (before(revocation, held->second)) held->second = revocation;
    }
    // A lifted revocation is kept too when its device has none in force; effectiveRevocations
    // leaves it out later.
    std::vector<DeviceRevocation> kept;
    for (const auto& [key, revocation] : chosen) kept.push_back(revocation);
    m.revocations = RevocationLog(kept).sorted();

    // A tombstone carries the time of the removal in force, or goes with the removal.
    for (const DeviceEntry& entry : merged.devices()) {
        if (!entry.removedAt) continue;
        const auto revocation = chosen.find(entry.deviceKey);
        DeviceEntry settled = entry;
        if (revocation != chosen.end() && inForce(revocation->second)) settled.removedAt = revocation->second.time;
        else settled.removedAt.reset();
        if (!(settled == entry)) merged = merged.without(entry.deviceKey).withDevice(settled);
    }
    m.directory = std::move(merged);
    return m;
}

RevocationLog AccountMembership::effectiveRevocations(crypto::CryptoBackend& backend,
                                                      ByteView authorityPublicKey) const {
    std::vector<DeviceRevocation> inForce;
    for (const DeviceRevocation& revocation : revocations.entries()) {
        const DeviceEntry* entry = directory.entryFor(revocation.deviceKey);
        // The signature is checked again because fromJson and the plain merge take admissions in
        // unchecked. One that fails leaves the removal in force.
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
    // Left out when empty, which fromJson accepts; r and x are written in any case because it
    // requires them.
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
    // An rg that is not an object is ignored as if absent, whereas an object without a valid stamp
    // makes the whole parse fail.
    if (const auto g = json.find("rg"); g != json.end() && g->is_object()) m.guard = RemovalGuard::fromJson(*g);
    return m;
}

Bytes AccountMembership::toBytes() const {
    // Qualified because the member of the same name hides the free function.
    return ostrel::toBytes(toJson().dump());
}

AccountMembership AccountMembership::fromBytes(ByteView bytes) {
    // Tested before parsing, so oversized input costs no parse; exactly 4 MiB still passes.
    if (bytes.size() > kMaxBytes) throw crypto::MalformedRecordError("membership too large");
    return fromJson(crypto::parseJson<nlohmann::json>(bytes, kMaxDepth));
}

std::int64_t membershipReach(std::int64_t now) {
    // Compares by subtraction, since the sum could overflow. Near the top of the range the reach
    // is the largest int64.
    if (now > std::numeric_limits<std::int64_t>::max() - Hlc::kMaxLeadMs) return std::numeric_limits<std::int64_t>::max();
    return now + Hlc::kMaxLeadMs;
}

std::string accountTagOf(crypto::CryptoBackend& backend, const std::string& vaultId) {
    std::string input(kTagLabel);
    input += vaultId;
    // The full 64-byte digest is computed and then cut. Asking BLAKE2b for 16 bytes would give
    // different ones, as the output length enters the hash.
    const Bytes digest = backend.blake2b(ByteView(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()), 64);
    std::string tag = crypto::toBase64(ByteView(digest).first(16));
    std::replace(tag.begin(), tag.end(), '+', '-');
    std::replace(tag.begin(), tag.end(), '/', '_');
    // 16 bytes encode to 24 characters ending in "==", which leaves 22.
    tag.erase(std::remove(tag.begin(), tag.end(), '='), tag.end());
    return tag;
}

}  // namespace ostrel
