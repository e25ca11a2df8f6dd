#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "application/data/repositories/open_node.h"

namespace ostrel {

// One credential's view of the tree: every node it can see, in the order of its grant
// rows, and which of them stand at the top level. Folders carry the children this view
// shows (not the stored list); a folder seen only through a structural grant is a
// placeholder whose key is 32 zero bytes.
class ProfileView {
public:
    // Appends a node; a second node with the same id is ignored.
    void add(OpenNode node);
    void addRoot(const std::string& id) { m_rootIds.push_back(id); }
    // Room for that many nodes, so that adding them moves none.
    void reserve(std::size_t nodes);

    const std::vector<OpenNode>& nodes() const { return m_nodes; }
    // Top-level nodes, in grant order.
    const std::vector<std::string>& rootIds() const { return m_rootIds; }
    std::vector<const OpenNode*> roots() const;
    // The node of that id, or nullptr.
    const OpenNode* find(std::string_view id) const;
    bool empty() const { return m_nodes.empty(); }

private:
    // The slot that holds the node of that id, or the free slot where it would go.
    std::size_t slotOf(std::string_view id) const;
    void rehash(std::size_t slots);

    std::vector<OpenNode> m_nodes;
    std::vector<std::string> m_rootIds;
    // Each node's place in m_nodes, plus one (0: free), open-addressed by the hash of its id
    // and at most half full. A map keyed by id strings cost a copy of the id and an
    // allocation per node, a tenth of what the view holds at ten thousand nodes; lookups
    // compare against the nodes' own ids.
    std::vector<std::uint32_t> m_slots;
};

}  // namespace ostrel
