/*
 * Reads and writes the text of a credential registry and derives changed copies from it. The
 * with... operations leave the original untouched, so a change lasts only if the caller keeps the
 * result and encodes it. tryDecode takes over just the keys it knows; others in the text are gone
 * after the next encode.
 */
#include "application/data/profiles/cred_registry.h"

#include <algorithm>

#include "crypto/common/json_reader.h"
#include "crypto/vault/json_fields.h"

namespace ostrel {
namespace {

using Json = nlohmann::ordered_json;
namespace json = crypto::json;

constexpr const char* kCreds = "creds";
constexpr const char* kOwner = "owner";
constexpr const char* kName = "n";
constexpr const char* kIcon = "i";
constexpr const char* kColor = "c";

}  // namespace

std::string CredRegistry::encode() const {
    Json out = Json::object();
    Json creds = Json::array();
    for (const CredEntry& entry : entries) creds.push_back(entry.toJson());
    out[kCreds] = std::move(creds);
    // An empty text that is present is still written; only an absent value loses its key.
    if (owner) out[kOwner] = *owner;
    if (name) out[kName] = *name;
    if (icon) out[kIcon] = *icon;
    if (color) out[kColor] = *color;
    return out.dump();
}

std::optional<CredRegistry> CredRegistry::tryDecode(std::optional<std::string_view> text) {
    if (!text || text->empty()) return std::nullopt;
    const Json in = crypto::parseJson<Json>(*text);
    const Json* creds = json::find(in, kCreds);
    if (creds == nullptr || !creds->is_array()) return std::nullopt;
    CredRegistry registry;
    // One bad entry throws out of the loop and the partly filled registry goes with it, so the
    // caller never gets a shortened list.
    for (const Json& entry : *creds) registry.entries.push_back(CredEntry::fromJson(entry));
    registry.owner = json::textOrTypeError(in, kOwner);
    registry.name = json::textOrTypeError(in, kName);
    registry.icon = json::textOrTypeError(in, kIcon);
    registry.color = json::textOrTypeError(in, kColor);
    return registry;
}

CredRegistry CredRegistry::withEntry(const CredEntry& entry) const {
    const bool listed =
        std::any_of(entries.begin(), entries.end(), [&](const CredEntry& e) { return e.id == entry.id; });
    CredRegistry copy = *this;
    // A listed entry is not updated, even if its other values differ. To replace one, call
    // withoutId first; the new entry then goes to the end.
    if (!listed) copy.entries.push_back(entry);
    return copy;
}

CredRegistry CredRegistry::withoutId(const std::string& methodId) const {
    CredRegistry copy = *this;
    std::erase_if(copy.entries, [&](const CredEntry& e) { return e.id == methodId; });
    return copy;
}

// All three values are replaced together: passing nullopt for one clears it instead of keeping the
// old value.
CredRegistry CredRegistry::withDisplay(std::optional<std::string> newName, std::optional<std::string> newIcon,
                                       std::optional<std::string> newColor) const {
    CredRegistry copy = *this;
    copy.name = std::move(newName);
    copy.icon = std::move(newIcon);
    copy.color = std::move(newColor);
    return copy;
}

std::vector<std::string> CredRegistry::identityIds() const {
    std::vector<std::string> ids;
    for (const CredEntry& entry : entries) {
        // The linear search keeps first-seen order: a, b, a gives a, b.
        if (!entry.identityId.empty() && std::find(ids.begin(), ids.end(), entry.identityId) == ids.end()) {
            ids.push_back(entry.identityId);
        }
    }
    return ids;
}

}  // namespace ostrel
