#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "application/features/vault/view/tree_drop.h"

namespace ostrel {

// Turns a pointer height into a drop during one drag. Built once when the drag starts (or
// the rows change), so a pointer move costs a binary search, not a walk over every row.
class TreeDropResolver {
public:
    // A row's box in the list's content coordinates; missing when the row is not laid out.
    struct Box {
        double top = 0;
        double height = 0;
    };

    // `boxes` runs parallel to `rows`, in display order (each box below the one before).
    TreeDropResolver(std::vector<TreeRow> rows, std::vector<std::optional<Box>> boxes,
                     std::optional<std::string> draggedKey, std::optional<std::string> homeRootId);

    // The drop at content height `y`, or none (over a closing row, above the first row, or
    // below the last one where there is no home folder to append to). A folder's middle
    // band drops into it; otherwise the upper half goes before a row and the lower half
    // after it. A height on the edge between two rows belongs to the upper one.
    std::optional<TreeDrop> resolve(double y) const;

    // Where a row would go among the folder's rows, the dragged one left out: after or
    // before `nodeId`, or at the end when the folder does not show it.
    int siblingIndex(const std::string& parentId, const std::string& nodeId, bool after) const;
    // The rows the folder shows (the dragged one included); 0 when collapsed.
    int childCount(const std::string& folderId) const;

private:
    std::vector<TreeRow> m_rows;
    std::vector<std::optional<Box>> m_boxes;
    std::optional<std::string> m_draggedKey;
    std::optional<std::string> m_homeRootId;
    // For a binary search on the pointer: the largest bottom edge up to each row.
    std::vector<double> m_bottomSoFar;
    std::unordered_map<std::string, std::vector<std::string>> m_siblings;  // dragged row left out
    std::unordered_map<std::string, int> m_childCounts;
};

}  // namespace ostrel
