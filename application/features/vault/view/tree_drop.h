#pragma once

#include <optional>
#include <string>

#include "application/features/vault/controller/tree_row.h"

namespace ostrel {

// Where a dragged row would land.
struct TreeDrop {
    enum class Mode { before, after, into };

    // The row under the pointer; "" for the end of the home folder.
    std::string targetId;
    Mode mode = Mode::before;
    // The folder that would receive the row.
    std::string parentId;
    // The position in that folder.
    int index = 0;
    // For `into`: the folder row dropped on.
    std::optional<TreeRow> row;

    // The row is not compared: the same place is the same drop.
    bool operator==(const TreeDrop& o) const {
        return targetId == o.targetId && mode == o.mode && parentId == o.parentId && index == o.index;
    }
};

// The key of one row of the tree: a secret linked into two folders has two.
std::string treeRowKey(const TreeRow& row);

}  // namespace ostrel
