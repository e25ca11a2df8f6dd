#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace ostrel {

// One entry of the profiles registry: a person's own corner of the vault, named after
// the credential identity that opens it.
//
// JSON form, keys in this order: "id", "n" name, "i" icon id, then "c" colour id when not
// empty and "m" true for the master profile.
struct Profile {
    static constexpr const char* kDefaultName = "Profile";
    static constexpr const char* kDefaultIcon = "person";

    // Id of the profile's primary credential identity.
    std::string id;
    std::string name = kDefaultName;
    std::string iconId = kDefaultIcon;
    bool isMaster = false;
    // "" = none.
    std::string colorId;

    nlohmann::ordered_json toJson() const;
    // "id" must be text; the others take their defaults when absent. A value of the wrong
    // type, or a value that is not an object, throws the JSON library's error.
    static Profile fromJson(const nlohmann::ordered_json& json);

    bool operator==(const Profile&) const = default;
};

}  // namespace ostrel
