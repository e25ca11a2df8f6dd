#pragma once

#include <string_view>

namespace ostrel {

// How the children of each folder are ordered in the tree. Never stored: every build
// of the tree starts again from manual order without grouping.
enum class SortOrder {
    // The stored order of the folder's child list (what drag and drop changes).
    manual,
    // By name, lower-cased, ascending.
    alphabetical,
    // By last use (creation or the latest copy of a value), newest first.
    recentlyUsed,
    // By creation time, newest first.
    dateAdded,
};

// Applied after the order: which kind of child comes first.
enum class SortGrouping { none, foldersFirst, secretsFirst };

// The check box of a row in selection mode.
enum class CheckState { all, partial, none };

// The texts the sort dialog shows.
std::string_view labelOf(SortOrder order);
std::string_view labelOf(SortGrouping grouping);

}  // namespace ostrel
