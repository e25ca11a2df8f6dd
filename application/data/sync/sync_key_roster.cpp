/*
 * Keeps one shared key sealed separately to each member, in a list sorted by the member's base64
 * key. Making a roster and rotating it draw a new key and seal it to a whole member list, while
 * admitting opens the current key with this device's own key pair and seals it once more. The
 * epoch is part of what each box authenticates, so a box cannot be carried over to another epoch.
 * Admitting, rotating and merging return a new roster and leave the old one unchanged.
 */
#include "application/data/sync/sync_key_roster.h"

#include <algorithm>

#include "crypto/common/base64.h"
#include "crypto/common/json_int64.h"
#include "crypto/common/scope_exit.h"
#include "crypto/primitives/crypto_backend.h"
#include "crypto/primitives/crypto_errors.h"
#include "crypto/primitives/sealed_box.h"

namespace ostrel {

namespace {
constexpr std::string_view kLabel = "ostrel.sync.key-roster:";
}  // namespace

// The epoch follows the label in decimal, so epoch 3 gives "ostrel.sync.key-roster:3". Sealing and
// opening must build the same bytes.
Bytes SyncKeyRoster::associatedData(std::int64_t epoch) {
    const std::string text = std::string(kLabel) + std::to_string(epoch);
    return Bytes(text.begin(), text.end());
}

// Members stay in key order, so that every device writes one roster the same way.
void SyncKeyRoster::put(const std::string& member, std::string sealed) {
    // Finds the member's own entry or, failing that, the place where it belongs. This search needs
    // the list sorted, which is why entries are added here and not simply appended.
    const auto at = std::lower_bound(m_sealed.begin(), m_sealed.end(), member,
                                     [](const auto& e, const std::string& key) { return e.first < key; });
    if (at != m_sealed.end() && at->first == member) at->second = std::move(sealed);
    else m_sealed.emplace(at, member, std::move(sealed));
}

SyncKeyRoster SyncKeyRoster::sealTo(crypto::CryptoBackend& backend, std::int64_t epoch, const crypto::SecureBytes& key,
                                    const std::vector<Bytes>& members) {
    SyncKeyRoster roster;
    roster.m_epoch = epoch;
    const Bytes aad = associatedData(epoch);
    // A member listed twice still ends up with one entry, holding the box sealed last.
    for (const Bytes& member : members) {
        roster.put(crypto::toBase64(member), crypto::toBase64(crypto::SealedBox::seal(aad, backend, key.bytes(), member)));
    }
    return roster;
}

SyncKeyRoster SyncKeyRoster::create(crypto::CryptoBackend& backend, ByteView memberPublicKey) {
    crypto::SecureBytes key = crypto::SecureBytes::take(backend.randomBytes(kKeyBytes));
    // Wipes the key on every way out, including when sealing throws.
    const crypto::ScopeExit destroy([&] { key.destroy(); });
    return sealTo(backend, 0, key, {Bytes(memberPublicKey.begin(), memberPublicKey.end())});
}

crypto::SecureBytes SyncKeyRoster::open(crypto::CryptoBackend& backend, const crypto::AsymmetricKeyPair& self) const {
    const std::string member = crypto::toBase64(self.publicKey);
    const auto at = std::find_if(m_sealed.begin(), m_sealed.end(), [&](const auto& e) { return e.first == member; });
    // A device without an entry and a box that is not base64 fail with the same exception as a box
    // that does not open, so callers handle one case.
    if (at == m_sealed.end()) throw crypto::DecryptionFailure();
    Bytes box;
    try {
        box = crypto::fromBase64(at->second);
    } catch (const std::invalid_argument&) {
        throw crypto::DecryptionFailure();
    }
    return crypto::SecureBytes::take(crypto::SealedBox::open(associatedData(m_epoch), backend, self, box));
}

SyncKeyRoster SyncKeyRoster::admit(crypto::CryptoBackend& backend, ByteView newMemberPublicKey,
                                   const crypto::AsymmetricKeyPair& self) const {
    // Throws before anything is built when this device cannot open the roster: only a member can
    // admit another.
    crypto::SecureBytes key = open(backend, self);
    const crypto::ScopeExit destroy([&] { key.destroy(); });
    SyncKeyRoster admitted = *this;
    admitted.put(crypto::toBase64(newMemberPublicKey),
                 crypto::toBase64(crypto::SealedBox::seal(associatedData(m_epoch), backend, key.bytes(),
                                                          newMemberPublicKey)));
    return admitted;
}

SyncKeyRoster SyncKeyRoster::rotate(crypto::CryptoBackend& backend, const std::vector<Bytes>& staying) const {
    crypto::SecureBytes key = crypto::SecureBytes::take(backend.randomBytes(kKeyBytes));
    const crypto::ScopeExit destroy([&] { key.destroy(); });
    // A device missing from the list gets no box for the new key, this device included. The higher
    // epoch also makes the result win a merge: 5 against 4 keeps only the entries of 5, so a
    // removed member does not come back through an older roster.
    return sealTo(backend, m_epoch + 1, key, staying);
}

SyncKeyRoster SyncKeyRoster::mergedWith(const SyncKeyRoster& other) const {
    SyncKeyRoster out = m_epoch >= other.m_epoch ? *this : other;
    if (m_epoch == other.m_epoch) {
        for (const auto& [member, box] : other.m_sealed) {
            const auto at = std::lower_bound(out.m_sealed.begin(), out.m_sealed.end(), member,
                                             [](const auto& e, const std::string& key) { return e.first < key; });
            // Which box wins does not matter for the key, only that both devices choose alike.
            // With "AAx" on one and "ABc" on the other, each keeps "AAx" whichever side merges.
            if (at == out.m_sealed.end() || at->first != member) out.m_sealed.emplace(at, member, box);
            else if (box < at->second) at->second = box;
        }
    }
    return out;
}

// The order is that of the base64 texts, which can differ from the order of the raw keys.
std::vector<Bytes> SyncKeyRoster::members() const {
    std::vector<Bytes> out;
    for (const auto& [member, sealed] : m_sealed) out.push_back(crypto::fromBase64(member));
    return out;
}

nlohmann::ordered_json SyncKeyRoster::toJson() const {
    nlohmann::ordered_json json;
    json["e"] = m_epoch;
    // Starts as an object so that a roster without members is written as {} and not as null, which
    // fromJson refuses.
    nlohmann::ordered_json sealed = nlohmann::ordered_json::object();
    for (const auto& [member, box] : m_sealed) sealed[member] = box;
    json["s"] = std::move(sealed);
    return json;
}

SyncKeyRoster SyncKeyRoster::fromJson(const nlohmann::json& json) {
    if (!json.is_object()) throw crypto::MalformedRecordError("roster is not an object");
    const auto e = json.find("e");
    const std::optional<std::int64_t> epoch = e == json.end() ? std::nullopt : crypto::jsonInt64(*e);
    if (!epoch) throw crypto::MalformedRecordError("roster needs the integer e");
    const auto s = json.find("s");
    if (s == json.end() || !s->is_object()) throw crypto::MalformedRecordError("roster needs the object s");
    SyncKeyRoster roster;
    roster.m_epoch = *epoch;
    for (auto it = s->begin(); it != s->end(); ++it) {
        if (!it.value().is_string()) throw crypto::MalformedRecordError("a sealed key is not a text");
        // Going through put restores the sorted order that the searches and the comparison of
        // rosters rely on, whatever order the JSON had.
        roster.put(it.key(), it.value().get<std::string>());
    }
    return roster;
}

}  // namespace ostrel
