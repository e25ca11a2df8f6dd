#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

// One entry of the folder icon catalogue: a glyph of the bundled Material Icons font.
struct FolderIcon {
    // The font's own name for the glyph ("account_balance").
    const char* glyphName;
    char32_t codepoint;

    bool operator==(const FolderIcon& o) const {
        return codepoint == o.codepoint && std::string_view(glyphName) == o.glyphName;
    }
};

// The icons a folder may carry. A folder stores the id, and ids travel to other devices,
// so an id once listed keeps its glyph for ever; new icons are only ever appended.
struct FolderIcons {
    static constexpr const char* kDefaultId = "folder";

    // Every id, in catalogue order.
    static std::vector<std::string> ids();
    // The glyph of an id; the default folder glyph for an id not in the catalogue (an
    // empty id, or one written by a newer version).
    static FolderIcon byId(const std::string& id);
    // Whether the catalogue lists the id.
    static bool contains(const std::string& id);
};

}  // namespace ostrel
