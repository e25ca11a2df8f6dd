#include "application/data/repositories/stored_tree_index.h"

#include <unordered_set>

namespace ostrel {

StoredTreeIndex::StoredTreeIndex(const SessionReadModel& model, const std::vector<const OpenedGrant*>& roots)
    : m_version(model.version()) {
    // Depth first, pre-order, with an explicit stack so that a deep tree cannot exhaust the
    // call stack; a children list that leads back to a node already met is not followed.
    std::unordered_set<std::string_view> seen;
    std::vector<const OpenedGrant*> stack;
    for (const OpenedGrant* root : roots) {
        stack.push_back(root);
        while (!stack.empty()) {
            const OpenedGrant* current = stack.back();
            stack.pop_back();
            if (!seen.insert(current->grant.nodeId).second) continue;
            m_walk.push_back(current);
            const std::vector<crypto::ChildRef>& children = current->payload->children;
            for (auto ref = children.rbegin(); ref != children.rend(); ++ref) {
                if (seen.contains(ref->id)) continue;
                const OpenedGrant* child = model.find(ref->id);
                if (child != nullptr && child->readable()) stack.push_back(child);
            }
        }
    }
    for (std::size_t position = 0; position < m_walk.size(); ++position) {
        const OpenedGrant* folder = m_walk[position];
        const std::vector<crypto::ChildRef>& children = folder->payload->children;
        for (std::size_t index = 0; index < children.size(); ++index) {
            const crypto::ChildRef& ref = children[index];
            m_firstParent.emplace(ref.id, folder);
            if (!ref.archivedAt) m_listings[ref.id].push_back(Listing{position, index});
        }
    }
}

const OpenedGrant* StoredTreeIndex::firstParent(std::string_view nodeId) const {
    const auto it = m_firstParent.find(nodeId);
    return it == m_firstParent.end() ? nullptr : it->second;
}

const std::vector<StoredTreeIndex::Listing>& StoredTreeIndex::liveListings(std::string_view nodeId) const {
    static const std::vector<Listing> none;
    const auto it = m_listings.find(nodeId);
    return it == m_listings.end() ? none : it->second;
}

}  // namespace ostrel
