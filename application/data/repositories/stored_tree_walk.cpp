/*
 * Collects the nodes that given roots reach through the stored children lists, and picks the roots
 * that views start from. The walk looks each child id up in the entries, which must be in node id
 * order, and skips ids that are absent or unreadable. Roots themselves are entered unchecked, so
 * callers pass readable ones, as readableRoots returns.
 */
#include "application/data/repositories/stored_tree_walk.h"

#include <string_view>
#include <unordered_set>

namespace ostrel {

bool hiddenFromViews(const crypto::NodePayload& payload) {
    return payload.registry.has_value() || payload.archivedAt.has_value();
}

std::vector<const OpenedGrant*> readableRoots(const std::vector<OpenedGrantPtr>& entries) {
    std::vector<const OpenedGrant*> out;
    for (const OpenedGrantPtr& entry : entries) {
        // readable() is tested first, so the payload is dereferenced only for entries that pass
        // it.
        if (entry->readable() && entry->meta.parentId.empty() && !hiddenFromViews(*entry->payload)) {
            out.push_back(entry.get());
        }
    }
    return out;
}

std::vector<const OpenedGrant*> storedTreeWalk(const SessionReadModel& model,
                                               const std::vector<const OpenedGrant*>& roots) {
    return storedTreeWalk(model.grants(), roots);
}

std::vector<const OpenedGrant*> storedTreeWalk(const std::vector<OpenedGrantPtr>& entries,
                                               const std::vector<const OpenedGrant*>& roots) {
    // An explicit stack, so that a deep tree cannot exhaust the call stack.
    std::vector<const OpenedGrant*> walk;
    std::unordered_set<std::string_view> seen;
    std::vector<const OpenedGrant*> stack;
    for (const OpenedGrant* root : roots) {
        stack.push_back(root);
        while (!stack.empty()) {
            const OpenedGrant* current = stack.back();
            stack.pop_back();
            // A node can be pushed by two folders before it is popped, so this check, not the one
            // in the loop below, ensures it is walked once.
            if (!seen.insert(current->grant.nodeId).second) continue;
            walk.push_back(current);
            const std::vector<crypto::ChildRef>& children = current->payload->children;
            // Pushed in reverse, so that the first child is popped first: children A, B go on as
            // B, A and come off as A, B.
            for (auto ref = children.rbegin(); ref != children.rend(); ++ref) {
                if (seen.contains(ref->id)) continue;
                const OpenedGrant* child = SessionReadModel::findIn(entries, ref->id);
                if (child != nullptr && child->readable()) stack.push_back(child);
            }
        }
    }
    return walk;
}

}  // namespace ostrel
