#pragma once

#include <QString>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace ostrel {

// The small pure rules of the vault screen's bar and dialogs, kept apart from the widgets
// so each is checked on its own.

// How long ago a sync was, as the tooltip says it (" just now", " 5m ago"). A time ahead
// of now (another device's clock) reads as just now.
QString syncAgeText(std::int64_t elapsedMs);

// Which actions of the selection bar may be used.
struct SelectionBarEnabling {
    bool selectAll = false;
    bool unselectAll = false;
    bool deleteItems = false;
    bool share = false;
    bool addTo = false;

    bool operator==(const SelectionBarEnabling&) const = default;
    // Everything is selected once as many ids are selected as rows are shown.
    static SelectionBarEnabling of(std::size_t rowCount, std::size_t selectedCount);
};

// "Delete 3 items?", "3 items".
QString deleteItemsTitle(std::size_t count);
QString itemCountText(std::size_t count);

// One folder of the path from a secret up to the top of the vault.
struct PathFolder {
    std::string id;
    QString name;
};

// The choices of how many enclosing folders a profile may see, for a path nearest folder
// first: "Just this item", then "Inside B", "Inside A › B" and so on, outermost first.
std::vector<QString> shareDepthLabels(const std::vector<PathFolder>& path);
// The folders a profile sees at a depth: the first `depth` of the path.
std::set<std::string> shareDepthFolders(const std::vector<PathFolder>& path, std::size_t depth);

}  // namespace ostrel
