#include "application/data/repositories/stored_tree_index.h"

#include "application/data/repositories/stored_tree_walk.h"

namespace ostrel {

StoredTreeIndex::StoredTreeIndex(const SessionReadModel& model, const std::vector<const OpenedGrant*>& roots)
    : StoredTreeIndex(model.grants(), roots, model.version()) {}

StoredTreeIndex::StoredTreeIndex(const std::vector<OpenedGrantPtr>& entries,
                                 const std::vector<const OpenedGrant*>& roots, std::uint64_t version)
    : m_version(version), m_walk(storedTreeWalk(entries, roots)) {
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
