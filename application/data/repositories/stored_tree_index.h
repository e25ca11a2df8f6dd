#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "application/data/repositories/session_read_model.h"

namespace ostrel {

// Where each node sits in the stored children lists of what one session reads: the nodes
// reachable from its top-level nodes in walk order (depth first, pre-order, each once), the
// first folder in that order that lists each node, and every live listing of each node.
// Built from a read model in one pass, so that queries about placements cost what they
// ask for instead of a walk of the whole vault. It points into the model's entries and is
// valid while the model's version stays the one it was built at.
class StoredTreeIndex {
public:
    // A node listed in a folder: the folder's place in walk order and the listing's place
    // in the folder's children list.
    struct Listing {
        std::size_t folder = 0;
        std::size_t index = 0;
    };

    StoredTreeIndex(const SessionReadModel& model, const std::vector<const OpenedGrant*>& roots);
    // The same over entries held apart from the model (in node id order, as grants() gives
    // them) at the model's version `version`, so that a worker can build it while the loop
    // goes on; it is valid once the model stands at that version again, over those entries.
    StoredTreeIndex(const std::vector<OpenedGrantPtr>& entries, const std::vector<const OpenedGrant*>& roots,
                    std::uint64_t version);

    std::uint64_t version() const { return m_version; }
    const std::vector<const OpenedGrant*>& walkOrder() const { return m_walk; }
    // The first folder in walk order that lists the node (archived listings too), or
    // nullptr when none does.
    const OpenedGrant* firstParent(std::string_view nodeId) const;
    // The listings of the node that are not archived, in walk order; empty when none.
    std::span<const Listing> liveListings(std::string_view nodeId) const;

private:
    // A listed node: the first folder that lists it and where its live listings start in
    // m_listings and how many there are.
    struct Listed {
        std::string_view id;
        const OpenedGrant* firstParent = nullptr;
        std::uint32_t first = 0;
        std::uint32_t count = 0;
    };
    const Listed* listed(std::string_view nodeId) const;

    std::uint64_t m_version = 0;
    std::vector<const OpenedGrant*> m_walk;
    // Every listed node once, in id order, and their live listings, each node's together.
    // Two flat arrays rather than maps of a node and a list per listed node: the index is
    // held beside a vault of ten thousand nodes and rebuilt on the loop after each write.
    std::vector<Listed> m_listed;
    std::vector<Listing> m_listings;
};

}  // namespace ostrel
