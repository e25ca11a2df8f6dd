/*
 * Keeps nodes in insertion order beside a hash table of their positions. add() grows the table
 * before it probes, and find() probes the same way, so both reach the same slot for an id.
 */
#include "application/data/repositories/profile_view.h"

#include <functional>

namespace ostrel {

namespace {

constexpr std::size_t kFewestSlots = 16;

// Doubling from 16 keeps the size a power of two, which the masks rely on: 8 nodes get 16 slots, 9
// get 32.
std::size_t slotsFor(std::size_t nodes) {
    std::size_t slots = kFewestSlots;
    while (slots < nodes * 2) slots *= 2;
    return slots;
}

}  // namespace

std::size_t ProfileView::slotOf(std::string_view id) const {
    const std::size_t mask = m_slots.size() - 1;
    // Linear probing that wraps at the end; it stops because a table at most half full has a free
    // slot.
    for (std::size_t slot = std::hash<std::string_view>{}(id) & mask;; slot = (slot + 1) & mask) {
        const std::uint32_t held = m_slots[slot];
        if (held == 0 || m_nodes[held - 1].id == id) return slot;
    }
}

void ProfileView::rehash(std::size_t slots) {
    m_slots.assign(slots, 0);
    const std::size_t mask = slots - 1;
    for (std::size_t i = 0; i < m_nodes.size(); ++i) {
        std::size_t slot = std::hash<std::string_view>{}(m_nodes[i].id) & mask;
        while (m_slots[slot] != 0) slot = (slot + 1) & mask;
        m_slots[slot] = static_cast<std::uint32_t>(i + 1);
    }
}

void ProfileView::add(OpenNode node) {
    // Must precede slotOf(): a rehash moves the slots, and an empty table has none to probe.
    if ((m_nodes.size() + 1) * 2 > m_slots.size()) rehash(slotsFor(m_nodes.size() + 1));
    const std::size_t slot = slotOf(node.id);
    if (m_slots[slot] != 0) return;
    m_nodes.push_back(std::move(node));
    m_slots[slot] = static_cast<std::uint32_t>(m_nodes.size());
}

void ProfileView::reserve(std::size_t nodes) {
    m_nodes.reserve(nodes);
    if (slotsFor(nodes) > m_slots.size()) rehash(slotsFor(nodes));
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
    // Without slots the mask would wrap around and slotOf() would read out of bounds.
    if (m_slots.empty()) return nullptr;
    const std::uint32_t held = m_slots[slotOf(id)];
    // The pointer holds until an add() or reserve() reallocates the nodes.
    return held == 0 ? nullptr : &m_nodes[held - 1];
}

}  // namespace ostrel
