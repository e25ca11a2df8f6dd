/*
 * Turns plain values into the texts and rules the vault screen shows: the age of a sync, which
 * selection actions are usable, item counts, and how far up a secret's path a share reaches. The
 * functions keep no state and touch no widget. The two share functions belong together: the
 * position of a label in the list from shareDepthLabels is the depth to pass to shareDepthFolders.
 */
#include "application/features/vault/view/vault_screen_texts.h"

#include <QStringList>

#include <algorithm>

namespace ostrel {

// Each step divides whole numbers and drops the rest: 125000 ms is 125 s, which gives " 2m ago".
// The text starts with a space so that it can follow a label directly.
QString syncAgeText(std::int64_t elapsedMs) {
    const std::int64_t seconds = elapsedMs / 1000;
    if (seconds < 10) return QStringLiteral(" just now");
    if (seconds < 60) return QStringLiteral(" %1s ago").arg(seconds);
    if (seconds < 3600) return QStringLiteral(" %1m ago").arg(seconds / 60);
    if (seconds < 86400) return QStringLiteral(" %1h ago").arg(seconds / 3600);
    return QStringLiteral(" %1d ago").arg(seconds / 86400);
}

// The values fill the struct in the order its fields are declared, so reordering the fields
// changes their meaning here. With 3 rows and 3 selected, selectAll is off and the other four are
// on; with no rows selectAll stays off too.
SelectionBarEnabling SelectionBarEnabling::of(std::size_t rowCount, std::size_t selectedCount) {
    const bool any = selectedCount > 0;
    return {rowCount != 0 && selectedCount < rowCount, any, any, any, any};
}

QString itemCountText(std::size_t count) {
    return QStringLiteral("%1 %2").arg(count).arg(count == 1 ? QStringLiteral("item") : QStringLiteral("items"));
}

QString deleteItemsTitle(std::size_t count) { return QStringLiteral("Delete %1?").arg(itemCountText(count)); }

// For a path of B inside A, given as {B, A}, the result is "Just this item", "Inside B", "Inside A
// › B": always one entry more than the path has folders.
std::vector<QString> shareDepthLabels(const std::vector<PathFolder>& path) {
    std::vector<QString> out{QStringLiteral("Just this item")};
    for (std::size_t k = 1; k <= path.size(); ++k) {
        // Counts down from k - 1 to 0, testing before the decrement, so the unsigned index is not
        // used after wrapping below zero.
        QStringList names;
        for (std::size_t i = k; i-- > 0;) names << path[i].name;
        out.push_back(QStringLiteral("Inside ") + names.join(QStringLiteral(" \u203A ")));
    }
    return out;
}

// Depth 0 gives an empty set, matching "Just this item"; a depth beyond the path is cut to its
// length.
std::set<std::string> shareDepthFolders(const std::vector<PathFolder>& path, std::size_t depth) {
    std::set<std::string> out;
    for (std::size_t i = 0; i < std::min(depth, path.size()); ++i) out.insert(path[i].id);
    return out;
}

}  // namespace ostrel
