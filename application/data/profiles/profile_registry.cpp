/*
 * Turns the list of profiles into registry text and back, keeping the list's order and leaving the
 * shape of each entry to Profile.
 */
#include "application/data/profiles/profile_registry.h"

#include "crypto/common/json_reader.h"

namespace ostrel {

std::string ProfileRegistry::encode(const std::vector<Profile>& profiles) {
    // Starting from an explicit array makes an empty list encode as "[]"; a default JSON value
    // would dump as "null".
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const Profile& profile : profiles) list.push_back(profile.toJson());
    return list.dump();
}

std::vector<Profile> ProfileRegistry::decode(std::optional<std::string_view> text) {
    std::vector<Profile> profiles;
    if (!text || text->empty()) return profiles;
    const auto json = crypto::parseJson<nlohmann::ordered_json>(*text);
    if (!json.is_array()) return profiles;
    for (const auto& element : json) profiles.push_back(Profile::fromJson(element));
    return profiles;
}

}  // namespace ostrel
