#pragma once

#include <optional>
#include <string>
#include <vector>

#include "application/features/vault/controller/open_node_cache.h"
#include "application/features/vault/controller/ordered_id_set.h"
#include "application/features/vault/controller/sort_order.h"
#include "application/features/vault/controller/vault_tree_state.h"

namespace ostrel {

// How the tree's nodes become rows: which root is home, how a folder's children are
// ordered and how the expanded folders are walked. Pure functions over the tree's cache.

// Everything one flattening reads.
struct TreeLayout {
    const VaultTreeState::Roots& roots;
    const OpenNodeCache& cache;
    const OrderedIdSet& expanded;
    const std::optional<std::string>& homeRootId;
    // The master's own tree (or no session): the expanded home root gets no row of its own.
    bool masterView = false;
    SortOrder order = SortOrder::manual;
    SortGrouping grouping = SortGrouping::none;
};

// The visible rows, in display order. Roots keep their given order. A folder appears
// once, at its first place; a secret listed in several expanded folders appears under
// each; archived children never appear; an expanded folder that is not cached shows no
// children.
std::vector<TreeRow> flattenTree(const TreeLayout& layout);

// A folder's children in display order: sorted by the order (a stable sort: equal keys
// keep the stored order), then grouped. Nodes that are not cached sort with times of 0.
std::vector<const crypto::ChildRef*> orderedChildren(const std::vector<crypto::ChildRef>& children,
                                                     SortOrder order, SortGrouping grouping,
                                                     const OpenNodeCache& cache);

// The root shown as home. For the master: the folder created first (the earlier in the
// list on equal times), else the first root; for anyone else the only root, if exactly
// one.
std::optional<std::string> chooseHomeRoot(bool masterSession, const VaultTreeState::Roots& roots);

// The row a root gets: a reference built from the node itself.
crypto::ChildRef rootRef(const OpenNode& root);

}  // namespace ostrel
