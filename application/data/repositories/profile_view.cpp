#include "application/data/repositories/profile_view.h"

namespace ostrel {

void ProfileView::add(OpenNode node) {
    if (m_index.contains(node.id)) return;
    m_index.emplace(node.id, m_nodes.size());
    m_nodes.push_back(std::move(node));
}

void ProfileView::reserve(std::size_t nodes) {
    m_nodes.reserve(nodes);
    m_index.reserve(nodes);
}

std::vector<const OpenNode*> ProfileView::roots() const {
    std::vector<const OpenNode*> out;
    out.reserve(m_rootIds.size());
    for (const std::string& id : m_rootIds) {
        if (const OpenNode* node = find(id)) out.push_back(node);
    }
    return out;
}

const OpenNode* ProfileView::find(std::string_view id) const {
    const auto it = m_index.find(std::string(id));
    return it == m_index.end() ? nullptr : &m_nodes[it->second];
}

}  // namespace ostrel
