/*
 * Keeps ids in a slot vector for their order and in a map from id to slot position for lookup. A
 * removal only marks its slot dead, so the positions of the others stay valid until compact()
 * closes the gaps and renumbers them.
 */
#include "application/features/vault/controller/ordered_id_set.h"

namespace ostrel {

OrderedIdSet::OrderedIdSet(const std::vector<std::string>& ids) {
    for (const std::string& id : ids) insert(id);
}

bool OrderedIdSet::insert(const std::string& id) {
    if (m_index.contains(id)) return false;
    // The size before the push is the new slot's position. An id erased and inserted again gets a
    // new slot, so it moves to the end of the order.
    m_index.emplace(id, m_slots.size());
    m_slots.push_back(Slot{id, true});
    return true;
}

bool OrderedIdSet::erase(const std::string& id) {
    const auto it = m_index.find(id);
    if (it == m_index.end()) return false;
    m_slots[it->second].live = false;
    m_slots[it->second].id.clear();
    m_index.erase(it);
    // Removed slots are dropped once they outnumber the members, so iteration stays O(n).
    if (m_slots.size() > 2 * m_index.size() + 16) compact();
    return true;
}

void OrderedIdSet::clear() {
    m_slots.clear();
    m_index.clear();
}

std::vector<std::string> OrderedIdSet::toVector() const {
    std::vector<std::string> out;
    out.reserve(m_index.size());
    forEach([&](const std::string& id) { out.push_back(id); });
    return out;
}

bool OrderedIdSet::operator==(const OrderedIdSet& other) const {
    // With equal sizes and no duplicates on either side, finding each id of one set in the other
    // is enough.
    if (size() != other.size()) return false;
    for (const auto& [id, slot] : m_index) {
        if (!other.contains(id)) return false;
    }
    return true;
}

void OrderedIdSet::compact() {
    std::vector<Slot> kept;
    kept.reserve(m_index.size());
    for (Slot& slot : m_slots) {
        if (!slot.live) continue;
        // Written before the move below, which may empty slot.id. With slots a, dead, b, the
        // position of b goes from 2 to 1.
        m_index[slot.id] = kept.size();
        kept.push_back(std::move(slot));
    }
    m_slots = std::move(kept);
}

}  // namespace ostrel
