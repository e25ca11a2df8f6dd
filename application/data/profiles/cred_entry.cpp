/*
 * Converts one credential entry to and from JSON and works out how its code is typed. Empty texts
 * and a zero creation time are left out on writing and become the same defaults on reading, so
 * nothing is lost.
 */
#include "application/data/profiles/cred_entry.h"

#include "crypto/vault/json_fields.h"

namespace ostrel {
namespace {

using Json = nlohmann::ordered_json;
namespace json = crypto::json;

constexpr const char* kId = "id";
constexpr const char* kIdentity = "idn";
constexpr const char* kKind = "k";
constexpr const char* kForm = "f";
constexpr const char* kLabel = "l";
constexpr const char* kCreated = "c";

constexpr const char* kPassword = "password";

}  // namespace

std::string CredEntry::inputForm() const {
    if (!form.empty()) return form;
    if (kind == "pin" || kind == "pattern" || kind == "biometric") return kind;
    // Kinds that name no input of their own, such as "duress" and "decoy", end here when no form
    // is given.
    return kPassword;
}

Json CredEntry::toJson() const {
    Json out = Json::object();
    out[kId] = id;
    if (!identityId.empty()) out[kIdentity] = identityId;
    if (!kind.empty()) out[kKind] = kind;
    if (!form.empty()) out[kForm] = form;
    if (!label.empty()) out[kLabel] = label;
    if (created != 0) out[kCreated] = created;
    return out;
}

CredEntry CredEntry::fromJson(const Json& in) {
    CredEntry entry;
    // toJson writes objects only, so an entry read from a bare text is written back as an object.
    if (in.is_string()) {
        entry.id = in.get<std::string>();
        return entry;
    }
    json::objectOrTypeError(in);
    // The id has no default: at throws when the key is missing.
    entry.id = in.at(kId).get<std::string>();
    entry.identityId = json::textOrTypeError(in, kIdentity).value_or("");
    entry.kind = json::textOrTypeError(in, kKind).value_or("");
    entry.form = json::textOrTypeError(in, kForm).value_or("");
    entry.label = json::textOrTypeError(in, kLabel).value_or("");
    if (const Json* created = json::find(in, kCreated); created != nullptr && !created->is_null()) {
        const auto stamp = crypto::jsonInt64(*created);
        if (!stamp) throw Json::type_error::create(302, "credential entry \"c\" must be an integer", created);
        entry.created = *stamp;
    }
    return entry;
}

}  // namespace ostrel
