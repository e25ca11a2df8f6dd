/*
 * Builds a row's key: parent "a" and node "b" give "a/b".
 */
#include "application/features/vault/view/tree_drop.h"

namespace ostrel {

std::string treeRowKey(const TreeRow& row) { return row.parentId + "/" + row.ref.id; }

}  // namespace ostrel
