#include "application/features/vault/controller/open_node_cache.h"

#include <algorithm>
#include <utility>

#include "application/data/repositories/off_thread.h"
#include "domain/entities/history_action.h"

namespace ostrel {

namespace {

// The payload's creation time raised by every `copied` entry of its history. Entries are
// read leniently: one that does not parse simply does not count.
std::int64_t lastUseOf(const crypto::NodePayload& payload) {
    const std::string_view copied = domain::nameOf(domain::HistoryAction::copied);
    std::int64_t latest = payload.createdAt;
    for (const crypto::SecureJson& entry : payload.history) {
        if (!entry.is_object()) continue;
        const auto action = entry.find("a");
        const auto time = entry.find("t");
        if (action == entry.end() || time == entry.end()) continue;
        if (!action->is_string() || !time->is_number_integer()) continue;
        if (std::string_view(action->get_ref<const crypto::SecureString&>()) != copied) continue;
        latest = std::max(latest, time->get<std::int64_t>());
    }
    return latest;
}

}  // namespace

std::shared_ptr<const OpenNode> OpenNodeCache::put(OpenNode node) {
    ++m_version;
    const std::int64_t lastUsed = lastUseOf(node.payload);
    auto held = std::make_shared<OpenNode>(std::move(node));
    if (const auto it = m_index.find(held->id); it != m_index.end()) {
        Slot& slot = m_slots[it->second];
        // The key names the id of the node held: it moves to the new node's before the old
        // one goes.
        auto entry = m_index.extract(it);
        entry.key() = held->id;
        m_index.insert(std::move(entry));
        if (slot.node != held) slot.node->key.destroy();
        slot.node = held;
        slot.lastUsed = lastUsed;
        return held;
    }
    m_index.emplace(held->id, m_slots.size());
    m_slots.push_back(Slot{held, lastUsed});
    return held;
}

void OpenNodeCache::erase(const std::string& id) {
    const auto it = m_index.find(id);
    if (it == m_index.end()) return;
    ++m_version;
    Slot& slot = m_slots[it->second];
    m_index.erase(it);
    slot.node->key.destroy();
    slot.node.reset();
    if (m_slots.size() > 2 * m_index.size() + 16) compact();
}

void OpenNodeCache::clear() {
    ++m_version;
    for (Slot& slot : m_slots) {
        if (slot.node) slot.node->key.destroy();
    }
    m_slots.clear();
    m_index.clear();
}

void OpenNodeCache::clearOffLoop() {
    ++m_version;
    // Zero-filling a key is a few bytes: done here, so no key outlives its entry.
    for (Slot& slot : m_slots) {
        if (slot.node) slot.node->key.destroy();
    }
    // The slots and the index go whole; nothing on the loop sees them again.
    static_cast<void>(freeOnPool(std::exchange(m_slots, {}), std::exchange(m_index, {})));
}

const OpenNode* OpenNodeCache::find(const std::string& id) const {
    const auto it = m_index.find(id);
    return it == m_index.end() ? nullptr : m_slots[it->second].node.get();
}

std::shared_ptr<const OpenNode> OpenNodeCache::shared(const std::string& id) const {
    const auto it = m_index.find(id);
    return it == m_index.end() ? nullptr : m_slots[it->second].node;
}

std::vector<std::shared_ptr<const OpenNode>> OpenNodeCache::entries() const {
    std::vector<std::shared_ptr<const OpenNode>> nodes;
    nodes.reserve(m_index.size());
    for (const Slot& slot : m_slots) {
        if (slot.node) nodes.push_back(slot.node);
    }
    return nodes;
}

std::int64_t OpenNodeCache::lastUsed(const std::string& id) const {
    const auto it = m_index.find(id);
    return it == m_index.end() ? 0 : m_slots[it->second].lastUsed;
}

std::int64_t OpenNodeCache::createdAt(const std::string& id) const {
    const OpenNode* node = find(id);
    return node == nullptr ? 0 : node->payload->createdAt;
}

void OpenNodeCache::compact() {
    std::vector<Slot> kept;
    kept.reserve(m_index.size());
    for (Slot& slot : m_slots) {
        if (!slot.node) continue;
        m_index[slot.node->id] = kept.size();
        kept.push_back(std::move(slot));
    }
    m_slots = std::move(kept);
}

}  // namespace ostrel
