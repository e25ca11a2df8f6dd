/*
 * Flattens the children lists of the walked folders into two arrays that answer placement queries
 * by binary search. The constructor walks the entries, gathers one Reference per listed child,
 * sorts them by id and folds each run of equal ids into one Listed record. That record points at a
 * slice of m_listings, so the two arrays are filled together. Ids are views into the entries'
 * payloads, which must outlive the index.
 */
#include "application/data/repositories/stored_tree_index.h"

#include <algorithm>

#include "application/data/repositories/stored_tree_walk.h"

namespace ostrel {

namespace {

// One reference in a folder's children list, as the walk meets it.
struct Reference {
    std::string_view id;
    StoredTreeIndex::Listing listing;
    bool live = false;
};

}  // namespace

StoredTreeIndex::StoredTreeIndex(const SessionReadModel& model, const std::vector<const OpenedGrant*>& roots)
    : StoredTreeIndex(model.grants(), roots, model.version()) {}

StoredTreeIndex::StoredTreeIndex(const std::vector<OpenedGrantPtr>& entries,
                                 const std::vector<const OpenedGrant*>& roots, std::uint64_t version)
    : m_version(version), m_walk(storedTreeWalk(entries, roots)) {
    std::size_t listed = 0;
    for (const OpenedGrant* folder : m_walk) listed += folder->payload->children.size();
    std::vector<Reference> references;
    references.reserve(listed);
    for (std::size_t position = 0; position < m_walk.size(); ++position) {
        const std::vector<crypto::ChildRef>& children = m_walk[position]->payload->children;
        for (std::size_t index = 0; index < children.size(); ++index) {
            const crypto::ChildRef& ref = children[index];
            references.push_back(Reference{ref.id, Listing{position, index}, !ref.archivedAt});
        }
    }
    // Stable: a node's references stay in walk order, so its first is its first parent's.
    std::stable_sort(references.begin(), references.end(),
                     [](const Reference& a, const Reference& b) { return a.id < b.id; });
    for (const Reference& ref : references) {
        // The sort puts equal ids side by side, so a new id starts a new record. If the folder at
        // position 0 lists x as archived and the one at position 1 lists it live, x gets the
        // folder at 0 as first parent and one live listing, in folder 1.
        if (m_listed.empty() || m_listed.back().id != ref.id) {
            m_listed.push_back(Listed{ref.id, m_walk[ref.listing.folder], static_cast<std::uint32_t>(m_listings.size()), 0});
        }
        if (ref.live) {
            m_listings.push_back(ref.listing);
            ++m_listed.back().count;
        }
    }
    m_listed.shrink_to_fit();
    m_listings.shrink_to_fit();
}

const StoredTreeIndex::Listed* StoredTreeIndex::listed(std::string_view nodeId) const {
    const auto it = std::lower_bound(m_listed.begin(), m_listed.end(), nodeId,
                                     [](const Listed& node, std::string_view id) { return node.id < id; });
    // lower_bound gives the first id not below nodeId, which may be a different id, hence the
    // equality check.
    return it == m_listed.end() || it->id != nodeId ? nullptr : &*it;
}

const OpenedGrant* StoredTreeIndex::firstParent(std::string_view nodeId) const {
    const Listed* node = listed(nodeId);
    return node == nullptr ? nullptr : node->firstParent;
}

std::span<const StoredTreeIndex::Listing> StoredTreeIndex::liveListings(std::string_view nodeId) const {
    const Listed* node = listed(nodeId);
    if (node == nullptr) return {};
    // A node with only archived listings has count 0, and its first may equal the array's size;
    // subspan accepts that and gives an empty span.
    return std::span<const Listing>(m_listings).subspan(node->first, node->count);
}

}  // namespace ostrel
