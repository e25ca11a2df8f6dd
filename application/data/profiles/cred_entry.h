#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace ostrel {

// One unlock method as a credential registry lists it. The unlock_methods table keeps
// no kind, so the registry is where a method's kind, input form and label live.
//
// JSON form, keys in this order: "id", then "idn" identity id, "k" kind, "f" form and
// "l" label when not empty, and "c" creation time when not 0.
struct CredEntry {
    static constexpr const char* kKindDuress = "duress";
    static constexpr const char* kKindDecoy = "decoy";
    // The label a new vault gives its master password's entry.
    static constexpr const char* kMasterMethodLabel = "Master password";

    // Id of the unlock method.
    std::string id;
    // Id of the credential identity the method opens.
    std::string identityId;
    // A method kind name ("password", "pin", "pattern", "biometric"), or "duress" for a
    // delete-all code, or "decoy" for a decoy code.
    std::string kind;
    // How the code is typed: "password", "pin" or "pattern"; "" when not given.
    std::string form;
    std::string label;
    // Wall time of creation in ms; 0 = unknown.
    std::int64_t created = 0;

    // The form, else the kind when it names an input of its own ("pin", "pattern",
    // "biometric"), else "password".
    std::string inputForm() const;

    nlohmann::ordered_json toJson() const;
    // An object with a text "id", or a bare text (the id alone). A value of the wrong type
    // throws the JSON library's error.
    static CredEntry fromJson(const nlohmann::ordered_json& json);

    bool operator==(const CredEntry&) const = default;
};

}  // namespace ostrel
