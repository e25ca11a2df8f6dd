#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "application/data/profiles/cred_entry.h"

namespace ostrel {

// The content of a profile's credential registry node: the profile's unlock methods and
// its display name, icon and colour. Changed copies come from the with... operations.
//
// Text form: a JSON object with the keys "creds" (always), then "owner", "n", "i" and
// "c" when present.
struct CredRegistry {
    std::vector<CredEntry> entries;
    // Id of the profile (its primary identity) the registry belongs to.
    std::optional<std::string> owner;
    std::optional<std::string> name;
    std::optional<std::string> icon;
    std::optional<std::string> color;

    std::string encode() const;
    // None for absent or empty text, for JSON that is not an object and for an object
    // whose "creds" is missing or not a list. Text that is not JSON throws the JSON
    // library's parse error; a bad entry or a non-text owner, name, icon or colour throws
    // its type error.
    static std::optional<CredRegistry> tryDecode(std::optional<std::string_view> text);

    // This registry when an entry with the same id is listed, else a copy with it appended.
    CredRegistry withEntry(const CredEntry& entry) const;
    // A copy without every entry of that method id.
    CredRegistry withoutId(const std::string& methodId) const;
    // A copy with the three display values replaced.
    CredRegistry withDisplay(std::optional<std::string> newName, std::optional<std::string> newIcon,
                             std::optional<std::string> newColor) const;
    // The entries' non-empty identity ids, each once, in entry order.
    std::vector<std::string> identityIds() const;

    bool operator==(const CredRegistry&) const = default;
};

}  // namespace ostrel
