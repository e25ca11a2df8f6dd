/*
 * Holds the account's devices as a map of entries and merges copies of it that changed apart on
 * different devices. An entry has two halves with separate rules: membership, which follows
 * authority times, and description, which follows the name signature and "u". Both withDevice and
 * mergedWith settle two entries for one key through pick. The methods that alter a directory
 * return a changed copy. Merging and reading JSON verify no signature; isValid and nameCounts do
 * that when a caller asks.
 */
#include "application/data/sync/device_directory.h"

#include <algorithm>
#include <limits>

#include "application/data/merge/utf16_order.h"
#include "application/data/sync/device_revocation.h"
#include "crypto/common/base64.h"
#include "crypto/common/json_int64.h"
#include "crypto/primitives/crypto_backend.h"
#include "crypto/primitives/crypto_errors.h"

namespace ostrel {

namespace {

// Each kind of statement has its own label, so a signature over an admission cannot pass for one
// over a name, even with the same key and time. Changing a label invalidates the signatures
// already made with it.
constexpr std::string_view kAdmissionLabel = "ostrel.sync.device-admission.v1";
constexpr std::string_view kNameLabel = "ostrel.sync.device-name.v1";

// The 0 or 1 byte tells a missing encryption key from a present one. The admission, the removal
// time and the machine signature are left out, so they can change while the name signature stays
// valid.
Bytes nameStatement(const DeviceEntry& e) {
    Bytes out = authorityStatement(kNameLabel, e.deviceKey, e.updated);
    out.push_back(e.encryptionKey ? 1 : 0);
    if (e.encryptionKey) out.insert(out.end(), e.encryptionKey->begin(), e.encryptionKey->end());
    out.insert(out.end(), e.name.begin(), e.name.end());
    return out;
}

bool nameSignedWith(const DeviceEntry& e, crypto::CryptoBackend& backend, ByteView signerPublicKey) {
    return e.nameSignature && backend.verify(nameStatement(e), signerPublicKey, *e.nameSignature);
}

// The part of an entry that says whether the device belongs, as text for a tie-break.
std::string membershipText(const DeviceEntry& e) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    if (e.admission) json["a"] = {{"t", e.admission->time}, {"s", crypto::toBase64(e.admission->signature)}};
    if (e.removedAt) json["rm"] = *e.removedAt;
    return json.dump();
}

// The later of the admission and removal times: admitted at 100 and removed at 250 gives 250. With
// neither, the minimum value makes the entry lose to one that has either.
std::int64_t authorityStamp(const DeviceEntry& e) {
    std::int64_t stamp = std::numeric_limits<std::int64_t>::min();
    if (e.admission) stamp = std::max(stamp, e.admission->time);
    if (e.removedAt) stamp = std::max(stamp, *e.removedAt);
    return stamp;
}

}  // namespace

Bytes DeviceAdmission::signedBytes(ByteView deviceKey, std::int64_t time) {
    return authorityStatement(kAdmissionLabel, deviceKey, time);
}

DeviceAdmission DeviceAdmission::issue(std::int64_t time, const crypto::AsymmetricKeyPair& authority,
                                       crypto::CryptoBackend& backend, ByteView deviceKey) {
    return DeviceAdmission{time, backend.sign(signedBytes(deviceKey, time), authority.privateKey, authority.publicKey)};
}

// The device key comes from the caller because an admission does not store it. An admission copied
// into another device's entry therefore fails to verify.
bool DeviceAdmission::isValid(crypto::CryptoBackend& backend, ByteView authorityPublicKey, ByteView deviceKey) const {
    return backend.verify(signedBytes(deviceKey, time), authorityPublicKey, signature);
}

// Set the name, "u" and encryption key first: the signature covers their values at this moment,
// and a later change to one of them needs a new signature.
DeviceEntry DeviceEntry::namedBy(const crypto::AsymmetricKeyPair& signer, crypto::CryptoBackend& backend) const {
    DeviceEntry out = *this;
    out.nameSignature = backend.sign(nameStatement(out), signer.privateKey, signer.publicKey);
    return out;
}

bool DeviceEntry::nameCounts(crypto::CryptoBackend& backend, std::optional<ByteView> authorityPublicKey) const {
    return nameSignedBySelf(backend) || (authorityPublicKey && nameSignedWith(*this, backend, *authorityPublicKey));
}

bool DeviceEntry::nameSignedBySelf(crypto::CryptoBackend& backend) const {
    return nameSignedWith(*this, backend, deviceKey);
}

// Absent members are left out, and an empty signature is treated as absent, as in fromJson. The
// members keep this order in the text, which descriptionPick compares as its last tie-break.
nlohmann::ordered_json DeviceEntry::toJson() const {
    nlohmann::ordered_json json;
    json["n"] = name;
    if (encryptionKey) json["epk"] = crypto::toBase64(*encryptionKey);
    if (signature && !signature->empty()) json["s"] = *signature;
    json["u"] = updated;
    if (nameSignature) json["ns"] = crypto::toBase64(*nameSignature);
    if (admission) json["a"] = {{"t", admission->time}, {"s", crypto::toBase64(admission->signature)}};
    if (removedAt) json["rm"] = *removedAt;
    return json;
}

DeviceEntry DeviceEntry::fromJson(const Bytes& deviceKey, const nlohmann::json& json) {
    if (!json.is_object()) throw crypto::MalformedRecordError("directory entry is not an object");
    DeviceEntry entry;
    entry.deviceKey = deviceKey;
    const auto n = json.find("n");
    if (n == json.end() || !n->is_string()) throw crypto::MalformedRecordError("directory entry needs a name");
    entry.name = n->get<std::string>();
    const auto u = json.find("u");
    const std::optional<std::int64_t> updated = u == json.end() ? std::nullopt : crypto::jsonInt64(*u);
    if (!updated) throw crypto::MalformedRecordError("directory entry needs the integer u");
    entry.updated = *updated;
    // An "epk" that is not a text is read as no key, whereas a mistyped "s", "ns", "a" or "rm"
    // rejects the entry.
    if (const auto epk = json.find("epk"); epk != json.end() && epk->is_string()) {
        entry.encryptionKey = crypto::fromBase64(epk->get<std::string>());
    }
    if (const auto s = json.find("s"); s != json.end()) {
        if (!s->is_string()) throw crypto::MalformedRecordError("directory signature is not a text");
        if (!s->get_ref<const std::string&>().empty()) entry.signature = s->get<std::string>();
    }
    if (const auto ns = json.find("ns"); ns != json.end()) {
        if (!ns->is_string()) throw crypto::MalformedRecordError("name signature is not a text");
        entry.nameSignature = crypto::fromBase64(ns->get<std::string>());
    }
    if (const auto a = json.find("a"); a != json.end()) {
        // An "a" that is not an object gives end iterators here, so it ends in the same error as a
        // missing "t" or "s".
        const auto t = a->is_object() ? a->find("t") : a->end();
        const auto sig = a->is_object() ? a->find("s") : a->end();
        const std::optional<std::int64_t> time = t == a->end() ? std::nullopt : crypto::jsonInt64(*t);
        if (!time || sig == a->end() || !sig->is_string()) throw crypto::MalformedRecordError("bad admission");
        entry.admission = DeviceAdmission{*time, crypto::fromBase64(sig->get<std::string>())};
    }
    if (const auto rm = json.find("rm"); rm != json.end()) {
        const std::optional<std::int64_t> at = crypto::jsonInt64(*rm);
        if (!at) throw crypto::MalformedRecordError("removal time is not an integer");
        entry.removedAt = *at;
    }
    return entry;
}

namespace {

// Example: one entry admitted at 300 beats another admitted at 100 and removed at 200, so the
// device belongs again. The result refers to one of the arguments and lives no longer than they
// do.
const DeviceEntry& membershipPick(const DeviceEntry& a, const DeviceEntry& b) {
    if (authorityStamp(a) != authorityStamp(b)) return authorityStamp(a) > authorityStamp(b) ? a : b;
    // A removal dated at the admission it ends is in force: it wins the tie too.
    if (a.removedAt.has_value() != b.removedAt.has_value()) return a.removedAt ? a : b;
    return membershipText(a) >= membershipText(b) ? a : b;
}

const DeviceEntry& descriptionPick(const DeviceEntry& a, const DeviceEntry& b) {
    // An entry renamed by a device that may not name it loses to a signed one, whatever
    // its "u" says.
    if (a.nameSignature.has_value() != b.nameSignature.has_value()) return a.nameSignature ? a : b;
    // Reached only when both entries have a name signature or neither has. Only its presence was
    // compared, not whether it verifies.
    if (a.updated != b.updated) return a.updated > b.updated ? a : b;
    if (a.name != b.name) return compareUtf16(a.name, b.name) > 0 ? a : b;
    if (a.encryptionKey.has_value() != b.encryptionKey.has_value()) return a.encryptionKey ? a : b;
    // Everything that matters is equal: the larger text, whichever side it came from.
    return a.toJson().dump() >= b.toJson().dump() ? a : b;
}

}  // namespace

// Example: a has "u" 10 and a removal at 500, b has "u" 20 and an admission at 400, and both names
// are signed. The result has b's name and "u" but a's removal and a's lack of an admission, so a
// later rename cannot undo a removal. Admission and removal are taken together from one entry,
// never mixed.
DeviceEntry DeviceDirectory::pick(const DeviceEntry& a, const DeviceEntry& b) {
    const DeviceEntry& member = membershipPick(a, b);
    DeviceEntry out = descriptionPick(a, b);
    out.admission = member.admission;
    out.removedAt = member.removedAt;
    return out;
}

DeviceDirectory DeviceDirectory::withDevice(const DeviceEntry& entry) const {
    DeviceDirectory out = *this;
    const std::string key = crypto::toBase64(entry.deviceKey);
    const auto held = out.m_entries.find(key);
    // An entry already held is not simply replaced: an older description or membership passed in
    // loses to the held one.
    if (held == out.m_entries.end()) out.m_entries.emplace(key, entry);
    else held->second = pick(held->second, entry);
    return out;
}

DeviceDirectory DeviceDirectory::withRemoval(ByteView deviceKey, std::int64_t at) const {
    DeviceDirectory out = *this;
    const auto held = out.m_entries.find(crypto::toBase64(deviceKey));
    // Sets the time without going through pick, replacing an earlier removal time. The admission
    // and "u" stay as they were, and the name signature still verifies.
    if (held != out.m_entries.end()) held->second.removedAt = at;
    return out;
}

// Leaves no tombstone, so merging with a directory that still holds the device brings it back. Use
// withRemoval for a removal that has to spread.
DeviceDirectory DeviceDirectory::without(ByteView deviceKey) const {
    DeviceDirectory out = *this;
    out.m_entries.erase(crypto::toBase64(deviceKey));
    return out;
}

// The pointer leads into this directory's map: do not keep it past the directory, and do not take
// it from a temporary copy. Removed devices are found too, so check removedAt.
const DeviceEntry* DeviceDirectory::entryFor(ByteView deviceKey) const {
    const auto at = m_entries.find(crypto::toBase64(deviceKey));
    return at == m_entries.end() ? nullptr : &at->second;
}

const DeviceEntry* DeviceDirectory::bySignature(const std::string& signature, ByteView deviceKey) const {
    if (signature.empty()) return nullptr;
    const std::string own = crypto::toBase64(deviceKey);
    // Goes in order of the base64 keys and includes removed devices. An entry without a signature
    // never matches.
    for (const auto& [key, entry] : m_entries) {
        if (key != own && entry.signature == signature) return &entry;
    }
    return nullptr;
}

std::vector<DeviceEntry> DeviceDirectory::devices() const {
    std::vector<DeviceEntry> out;
    for (const auto& [key, entry] : m_entries) out.push_back(entry);
    return out;
}

DeviceDirectory DeviceDirectory::mergedWith(const DeviceDirectory& other) const {
    DeviceDirectory out = *this;
    // A device held by only one side is kept, so absence never counts as a removal; only removedAt
    // carries one across.
    for (const auto& [key, entry] : other.m_entries) {
        const auto held = out.m_entries.find(key);
        if (held == out.m_entries.end()) out.m_entries.emplace(key, entry);
        else held->second = pick(held->second, entry);
    }
    return out;
}

nlohmann::ordered_json DeviceDirectory::toJson() const {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    for (const auto& [key, entry] : m_entries) json[key] = entry.toJson();
    return json;
}

// Anything but an object gives an empty directory, but one malformed entry throws and nothing of
// the directory is returned.
DeviceDirectory DeviceDirectory::fromJson(const nlohmann::json& json) {
    DeviceDirectory out;
    if (!json.is_object()) return out;
    for (auto it = json.begin(); it != json.end(); ++it) {
        out.m_entries.emplace(it.key(), DeviceEntry::fromJson(crypto::fromBase64(it.key()), it.value()));
    }
    return out;
}

}  // namespace ostrel
