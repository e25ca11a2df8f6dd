#pragma once

#include <string>

#include "crypto/vault/child_ref.h"

namespace ostrel {

// One visible row of the tree.
struct TreeRow {
    // The child reference shown. A row made from a root carries one built from the node
    // itself: its id, name and type, no icon, no archive mark, stamp 0.
    crypto::ChildRef ref;
    // Indentation level, 0 at the top.
    int depth = 0;
    // The folder whose child list holds the row; "" for a row made from a root.
    std::string parentId;
    // The row's id is in the expanded set.
    bool expanded = false;

    bool operator==(const TreeRow&) const = default;
};

}  // namespace ostrel
