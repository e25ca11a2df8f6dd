#pragma once

#include <string>

#include "application/features/vault/controller/tree_row.h"

namespace ostrel::test {

// A tree row as the list receives it, named after its id.
inline TreeRow treeRow(const char* id, const char* parentId, int depth, crypto::NodeType type, bool expanded = false) {
    TreeRow r;
    r.ref.id = id;
    r.ref.name = std::string("Name ") + id;
    r.ref.type = type;
    r.parentId = parentId;
    r.depth = depth;
    r.expanded = expanded;
    return r;
}

}  // namespace ostrel::test
