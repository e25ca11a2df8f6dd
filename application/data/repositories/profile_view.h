#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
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
    std::vector<OpenNode> m_nodes;
    std::vector<std::string> m_rootIds;
    std::unordered_map<std::string, std::size_t> m_index;
};

}  // namespace ostrel
