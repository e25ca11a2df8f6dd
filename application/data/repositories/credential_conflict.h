#pragma once

#include <optional>
#include <string>

namespace ostrel {

// A candidate code already opens some unlock method of the vault. The owning profile's
// name is known only to a master session.
struct CredentialConflict {
    std::optional<std::string> profileName;

    // The text the access screen shows. The name appears only when the reveal flag is set
    // and a name is known; the noun names the kind of code ("password", "PIN", ...).
    std::string describe(bool reveal, const std::string& noun = "password") const;

    bool operator==(const CredentialConflict&) const = default;
};

}  // namespace ostrel
