#pragma once

#include <vector>

#include "application/data/profiles/cred_entry.h"
#include "application/data/profiles/profile.h"

namespace ostrel {

// The unlock methods shown for one profile: its registry's entries, in registry order,
// whose method row still exists.
struct ProfileCredentials {
    Profile profile;
    std::vector<CredEntry> entries;

    bool operator==(const ProfileCredentials&) const = default;
};

}  // namespace ostrel
