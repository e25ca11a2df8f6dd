/*
 * Turns the cached node graph into the flat list of rows the tree shows. The flattening walks the
 * roots in order, gives each a row or, for the expanded home root, only its children, and descends
 * into expanded folders with an explicit stack. Each folder entered has its children sorted and
 * grouped first. The ordering works on pointers into the stored child lists, so those lists must
 * stay unchanged until the rows have been copied out.
 */
#include "application/features/vault/controller/tree_layout.h"

#include <algorithm>
#include <unordered_set>

#include <QString>

namespace ostrel {

using crypto::ChildRef;
using crypto::NodeType;

namespace {

// Computes each key once, not at every comparison, which matters for lower-cased names and cache
// lookups. The call to front() sits inside decltype and is never evaluated; it only names the key
// type.
template <class Key, class Before>
void sortBy(std::vector<const ChildRef*>& refs, Key key, Before before) {
    using K = decltype(key(*refs.front()));
    std::vector<std::pair<K, const ChildRef*>> keyed;
    keyed.reserve(refs.size());
    for (const ChildRef* ref : refs) keyed.emplace_back(key(*ref), ref);
    std::stable_sort(keyed.begin(), keyed.end(),
                     [&](const auto& a, const auto& b) { return before(a.first, b.first); });
    for (std::size_t i = 0; i < refs.size(); ++i) refs[i] = keyed[i].second;
}

}  // namespace

std::vector<const ChildRef*> orderedChildren(const std::vector<ChildRef>& children, SortOrder order,
                                             SortGrouping grouping, const OpenNodeCache& cache) {
    std::vector<const ChildRef*> refs;
    refs.reserve(children.size());
    // The pointers refer to the caller's vector, which must outlive the result.
    for (const ChildRef& ref : children) refs.push_back(&ref);
    if (refs.size() > 1) {
        switch (order) {
            case SortOrder::manual: break;
            case SortOrder::alphabetical:
                // QString compares UTF-16 code units, as every device does.
                sortBy(refs, [](const ChildRef& ref) { return QString::fromStdString(ref.name).toLower(); },
                       [](const QString& a, const QString& b) { return a < b; });
                break;
            case SortOrder::recentlyUsed:
                sortBy(refs, [&](const ChildRef& ref) { return cache.lastUsed(ref.id); },
                       [](std::int64_t a, std::int64_t b) { return a > b; });
                break;
            case SortOrder::dateAdded:
                sortBy(refs, [&](const ChildRef& ref) { return cache.createdAt(ref.id); },
                       [](std::int64_t a, std::int64_t b) { return a > b; });
                break;
        }
    }
    if (grouping != SortGrouping::none) {
        const bool foldersFirst = grouping == SortGrouping::foldersFirst;
        // Being stable, the partition keeps the sort inside each group. With secrets first,
        // foldersFirst is false, so non-folders match and lead: folder a, secret b, folder c
        // becomes b, a, c.
        std::stable_partition(refs.begin(), refs.end(), [&](const ChildRef* ref) {
            return (ref->type == NodeType::folder) == foldersFirst;
        });
    }
    return refs;
}

std::optional<std::string> chooseHomeRoot(bool masterSession, const VaultTreeState::Roots& roots) {
    if (!masterSession) {
        // With no root or several there is no home, and every root then gets a row of its own.
        if (roots.size() == 1) return roots.front()->id;
        return std::nullopt;
    }
    const OpenNode* home = nullptr;
    for (const auto& root : roots) {
        if (root->payload->type != NodeType::folder) continue;
        // The strict comparison keeps the earlier root on a tie: folders created at 50, 20 and 20
        // give the second.
        if (home == nullptr || root->payload->createdAt < home->payload->createdAt) home = root.get();
    }
    if (home != nullptr) return home->id;
    if (!roots.empty()) return roots.front()->id;
    return std::nullopt;
}

ChildRef rootRef(const OpenNode& root) {
    return ChildRef{root.id, root.payload->name, root.payload->type, "", std::nullopt, 0};
}

std::vector<TreeRow> flattenTree(const TreeLayout& layout) {
    std::vector<TreeRow> rows;
    // Holds folder ids only and is shared by all roots, so a folder reachable from two roots is
    // shown once and a cycle of links ends.
    std::unordered_set<std::string> placed;

    // Depth first without recursion: a tree synced from elsewhere may nest deeply.
    struct Frame {
        const OpenNode* folder;
        std::vector<const ChildRef*> children;
        std::size_t next = 0;
        int depth = 0;
    };
    std::vector<Frame> stack;
    const auto listChildren = [&](const OpenNode& folder, int depth) {
        stack.push_back(Frame{&folder, orderedChildren(folder.payload->children, layout.order, layout.grouping,
                                                        layout.cache),
                              0, depth});
        while (!stack.empty()) {
            // This reference dangles once another frame is pushed, so next is advanced beforehand
            // and the loop fetches the frame again each turn. The child reference below points
            // into the node's own list and is unaffected.
            Frame& frame = stack.back();
            if (frame.next == frame.children.size()) {
                stack.pop_back();
                continue;
            }
            const ChildRef& ref = *frame.children[frame.next++];
            // Checked before the folder is marked as placed, so an archived link does not use up
            // the one place of a folder that is also linked elsewhere.
            if (ref.archivedAt) continue;
            const bool isFolder = ref.type == NodeType::folder;
            if (isFolder && !placed.insert(ref.id).second) continue;
            const bool expanded = layout.expanded.contains(ref.id);
            const int depth = frame.depth;
            rows.push_back(TreeRow{ref, depth, frame.folder->id, expanded});
            if (!isFolder || !expanded) continue;
            if (const OpenNode* cached = layout.cache.find(ref.id)) {
                stack.push_back(Frame{cached, orderedChildren(cached->payload->children, layout.order,
                                                              layout.grouping, layout.cache),
                                      0, depth + 1});
            }
        }
    };

    for (const auto& root : layout.roots) {
        const bool isFolder = root->payload->type == NodeType::folder;
        if (isFolder && !placed.insert(root->id).second) continue;
        const bool expanded = layout.expanded.contains(root->id);
        // The home root's children move up to depth 0. If it holds an expanded folder A containing
        // secret s, followed by secret t, the rows are A at 0, s at 1 and t at 0. Once collapsed,
        // the home root falls through and gets an ordinary row, from which it can be expanded
        // again.
        if (isFolder && expanded && layout.masterView && layout.homeRootId == root->id) {
            listChildren(*root, 0);
            continue;
        }
        rows.push_back(TreeRow{rootRef(*root), 0, "", expanded});
        if (!isFolder || !expanded) continue;
        if (const OpenNode* cached = layout.cache.find(root->id)) listChildren(*cached, 1);
    }
    return rows;
}

}  // namespace ostrel
