#pragma once

#include <QString>

#include <optional>
#include <string>
#include <vector>

#include "application/data/profiles/profile.h"

namespace ostrel {

// Which page of the vault screen shows, and what the bar says over it.
struct VaultPageChoice {
    static constexpr const char* kOwnTitle = "Secrets";

    // 0 for the own tree, k for the k-th profile tab.
    int page = 0;
    QString title;
    // A profile tab shows: the own tree's add button and selection toggle step aside.
    bool profileTab = false;

    bool operator==(const VaultPageChoice&) const = default;

    // From the active tab id (none: "My vault") and the listed profiles (master left out).
    // An id naming no listed profile, as after that profile was removed and before the
    // tab returns, counts as "My vault": its page, its title and its add button.
    static VaultPageChoice of(const std::optional<std::string>& activeTabId, const std::vector<Profile>& profiles);
};

}  // namespace ostrel
