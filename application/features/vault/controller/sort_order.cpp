/*
 * Gives each sort order and grouping its display text as a view of a string literal, which stays
 * valid for the whole run.
 */
#include "application/features/vault/controller/sort_order.h"

namespace ostrel {

std::string_view labelOf(SortOrder order) {
    switch (order) {
        case SortOrder::manual: return "Manual (drag) order";
        case SortOrder::alphabetical: return "Alphabetically";
        case SortOrder::recentlyUsed: return "Recently used";
        case SortOrder::dateAdded: return "Date added";
    }
    // Reached only by a value outside the enumerators, which yields an empty view.
    return {};
}

std::string_view labelOf(SortGrouping grouping) {
    switch (grouping) {
        case SortGrouping::none: return "None";
        case SortGrouping::foldersFirst: return "Folders first";
        case SortGrouping::secretsFirst: return "Secrets first";
    }
    return {};
}

}  // namespace ostrel
