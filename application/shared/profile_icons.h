#pragma once

#include <string>
#include <vector>

namespace ostrel {

// The icons a profile may carry. Profiles store the id and ids travel to other devices,
// so none of these ids or glyphs may ever change; new icons are only appended.
struct ProfileIcons {
    static constexpr const char* kDefaultId = "person";

    // Every id, in catalogue order.
    static const std::vector<std::string>& ids();
    // The glyph of an id; the person glyph for any id not in the catalogue.
    static char32_t byId(const std::string& id);
    // One of the ids, drawn uniformly from the secure random source.
    static std::string random();
};

}  // namespace ostrel
