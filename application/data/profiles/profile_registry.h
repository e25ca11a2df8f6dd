#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "application/data/profiles/profile.h"

namespace ostrel {

// The text of the profiles registry node: a JSON array of profile objects.
class ProfileRegistry {
public:
    static std::string encode(const std::vector<Profile>& profiles);
    // Absent or empty text, or JSON that is not an array, gives no profiles. Text that is
    // not JSON throws the JSON library's parse error; an element that is not a valid
    // profile object throws as Profile::fromJson does.
    static std::vector<Profile> decode(std::optional<std::string_view> text);
};

}  // namespace ostrel
