/*
 * Turns the active tab id into a page number, a title and a flag by searching the listed profiles
 * in order, with the own tree as the fallback.
 */
#include "application/features/vault/view/vault_page_choice.h"

#include <algorithm>

namespace ostrel {

VaultPageChoice VaultPageChoice::of(const std::optional<std::string>& activeTabId, const std::vector<Profile>& profiles) {
    const VaultPageChoice own{0, QString::fromLatin1(kOwnTitle), false};
    if (!activeTabId) return own;
    const auto it = std::find_if(profiles.begin(), profiles.end(), [&](const Profile& p) { return p.id == *activeTabId; });
    if (it == profiles.end()) return own;
    // Index 0 becomes page 1, as page 0 is taken.
    return {static_cast<int>(it - profiles.begin()) + 1, QString::fromStdString(it->name), true};
}

}  // namespace ostrel
