/*
 * Flattens the shown tree into list rows and works out which guide lines run on below each row.
 * buildVaultRows goes down the rows with a stack of open folders; treeGuides goes up them, and
 * footerGuides and itemGuides fit its flags to a single row.
 */
#include "application/features/vault/view/vault_rows.h"

#include <algorithm>

namespace ostrel {

std::vector<VaultRow> buildVaultRows(const std::vector<TreeRow>& rows) {
    std::vector<VaultRow> out;
    out.reserve(rows.size() + rows.size() / 4);
    std::vector<AddRow> open;  // expanded folders whose children are still coming
    // An add row carries its children's depth, so it stays open while rows of that depth or deeper
    // follow. With an expanded folder at depth 0, its child at 1 leaves the add row (1) open, and
    // the next row at 0 emits it first.
    const auto closeTo = [&](int depth) {
        while (!open.empty() && open.back().depth > depth) {
            out.emplace_back(std::move(open.back()));
            open.pop_back();
        }
    };
    for (const TreeRow& row : rows) {
        closeTo(row.depth);
        out.emplace_back(ItemRow{row});
        if (row.ref.type == crypto::NodeType::folder && row.expanded)
            open.push_back(AddRow{row.ref.id, row.depth + 1, row.ref.name});
    }
    // Below any depth an add row can have, so every folder still open is closed.
    closeTo(-1);
    return out;
}

GuideMap treeGuides(const std::vector<TreeRow>& rows) {
    GuideMap out;
    int maxDepth = 0;
    for (const TreeRow& row : rows) maxDepth = std::max(maxDepth, row.depth);
    // From the bottom up, `open[k]` says whether a later row sits at level k with nothing
    // shallower in between: exactly when level k's line must run on below.
    std::vector<bool> open(static_cast<std::size_t>(maxDepth) + 2, false);
    out.reserve(rows.size());
    // For depths 0, 1, 0 from the top: the last row gets {false}, the middle one {true, false} and
    // the first {true}.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        const auto d = static_cast<std::size_t>(std::max(it->depth, 0));
        out[it->ref.id] = GuideFlags(open.begin(), open.begin() + static_cast<std::ptrdiff_t>(d) + 1);
        open[d] = true;
        std::fill(open.begin() + static_cast<std::ptrdiff_t>(d) + 1, open.end(), false);
    }
    return out;
}

GuideFlags footerGuides(const GuideFlags& folderFlags) {
    if (folderFlags.empty()) return {};
    GuideFlags out = folderFlags;
    out.push_back(false);
    return out;
}

GuideFlags itemGuides(const GuideMap& guides, const TreeRow& row) {
    // A node whose topmost row is at depth 0 has one flag; its other row at depth 2 wants three
    // and gets three times true.
    const auto wanted = static_cast<std::size_t>(std::max(row.depth, 0)) + 1;
    const auto it = guides.find(row.ref.id);
    if (it != guides.end() && it->second.size() == wanted) return it->second;
    return GuideFlags(wanted, true);
}

}  // namespace ostrel
