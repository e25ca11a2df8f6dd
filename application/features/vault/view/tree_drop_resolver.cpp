/*
 * Finds the drop place for a pointer height from row boxes measured beforehand. The constructor
 * makes one pass over the rows and builds running bottoms, sibling lists and child counts; resolve
 * then searches the bottoms and takes the index from siblingIndex or childCount.
 */
#include "application/features/vault/view/tree_drop_resolver.h"

#include <algorithm>

namespace ostrel {

namespace {

// The middle of a folder row that drops into it, both ends excluded.
constexpr double kIntoFrom = 0.28;
constexpr double kIntoTo = 0.72;

}  // namespace

TreeDropResolver::TreeDropResolver(std::vector<TreeRow> rows, std::vector<std::optional<Box>> boxes,
                                   std::optional<std::string> draggedKey, std::optional<std::string> homeRootId)
    : m_rows(std::move(rows)), m_boxes(std::move(boxes)), m_draggedKey(std::move(draggedKey)),
      m_homeRootId(std::move(homeRootId)) {
    // Gives rows beyond the end of the box list an empty box, so that m_boxes[i] is valid for
    // every row.
    m_boxes.resize(m_rows.size());
    m_bottomSoFar.reserve(m_rows.size());
    double bottom = 0;
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        const TreeRow& row = m_rows[i];
        ++m_childCounts[row.parentId];
        const bool dragged = m_draggedKey && treeRowKey(row) == *m_draggedKey;
        if (!dragged) {
            m_siblings[row.parentId].push_back(row.ref.id);
            if (m_boxes[i]) bottom = std::max(bottom, m_boxes[i]->top + m_boxes[i]->height);
        }
        // Rows without a box and the dragged row repeat the previous value, which keeps the list
        // sorted for lower_bound. Boxes 0 to 56, none, and 56 to 112 give 56, 56, 112; y = 56
        // starts at the first row, y = 57 at the third.
        m_bottomSoFar.push_back(bottom);
    }
}

int TreeDropResolver::siblingIndex(const std::string& parentId, const std::string& nodeId, bool after) const {
    const auto it = m_siblings.find(parentId);
    if (it == m_siblings.end()) return 0;
    const auto& ids = it->second;
    const auto at = std::find(ids.begin(), ids.end(), nodeId);
    if (at == ids.end()) return static_cast<int>(ids.size());
    // With siblings a, b, c, after b gives 2 and before b gives 1.
    return static_cast<int>(at - ids.begin()) + (after ? 1 : 0);
}

int TreeDropResolver::childCount(const std::string& folderId) const {
    const auto it = m_childCounts.find(folderId);
    return it == m_childCounts.end() ? 0 : it->second;
}

std::optional<TreeDrop> TreeDropResolver::resolve(double y) const {
    // The first row whose running bottom reaches y is where a match can start.
    const auto first = std::lower_bound(m_bottomSoFar.begin(), m_bottomSoFar.end(), y);
    for (auto i = static_cast<std::size_t>(first - m_bottomSoFar.begin()); i < m_rows.size(); ++i) {
        const TreeRow& row = m_rows[i];
        const auto& box = m_boxes[i];
        if (!box || (m_draggedKey && treeRowKey(row) == *m_draggedKey)) continue;
        if (box->top > y) break;  // the rows below start lower still
        if (y > box->top + box->height) continue;
        // On a row 100 high, 20 gives before, 50 gives into on a folder but after on another row,
        // and 80 gives after. A row of no height counts as before.
        const double f = box->height > 0 ? (y - box->top) / box->height : 0;
        if (row.ref.type == crypto::NodeType::folder && f > kIntoFrom && f < kIntoTo)
            return TreeDrop{row.ref.id, TreeDrop::Mode::into, row.ref.id, childCount(row.ref.id), row};
        const bool after = f >= 0.5;
        return TreeDrop{row.ref.id, after ? TreeDrop::Mode::after : TreeDrop::Mode::before, row.parentId,
                        siblingIndex(row.parentId, row.ref.id, after), std::nullopt};
    }
    // The dragged row does not count here, so a pointer over it as the last row can mean the end
    // of the home folder.
    const double lowest = m_bottomSoFar.empty() ? 0 : m_bottomSoFar.back();
    if (m_homeRootId && y > lowest)
        return TreeDrop{"", TreeDrop::Mode::after, *m_homeRootId, childCount(*m_homeRootId), std::nullopt};
    return std::nullopt;
}

}  // namespace ostrel
