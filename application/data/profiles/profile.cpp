/*
 * Converts a profile to and from JSON. Name and icon are written even when empty, because on
 * reading a missing key is replaced by a default text.
 */
#include "application/data/profiles/profile.h"

#include "crypto/vault/json_fields.h"

namespace ostrel {
namespace {

using Json = nlohmann::ordered_json;
namespace json = crypto::json;

constexpr const char* kId = "id";
constexpr const char* kName = "n";
constexpr const char* kIcon = "i";
constexpr const char* kColor = "c";
constexpr const char* kMaster = "m";

}  // namespace

Json Profile::toJson() const {
    Json out = Json::object();
    out[kId] = id;
    out[kName] = name;
    out[kIcon] = iconId;
    // A missing colour reads back as empty, so leaving it out loses nothing.
    if (!colorId.empty()) out[kColor] = colorId;
    if (isMaster) out[kMaster] = true;
    return out;
}

Profile Profile::fromJson(const Json& in) {
    json::objectOrTypeError(in);
    Profile profile;
    profile.id = in.at(kId).get<std::string>();
    profile.name = json::textOrTypeError(in, kName).value_or(kDefaultName);
    profile.iconId = json::textOrTypeError(in, kIcon).value_or(kDefaultIcon);
    profile.colorId = json::textOrTypeError(in, kColor).value_or("");
    // Missing or null leaves the flag as a new Profile has it; any other value that is not a
    // boolean throws.
    if (const Json* master = json::find(in, kMaster); master != nullptr && !master->is_null()) {
        profile.isMaster = master->get<bool>();
    }
    return profile;
}

}  // namespace ostrel
