#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "application/data/repositories/open_node.h"

namespace ostrel {

// Every node the tree has decrypted since its last reload, in the order they were first
// put in. The cache owns the node keys: an entry's key is destroyed (zero-filled) the
// moment the entry is replaced, removed or cleared, and when the cache goes away. Others
// may hold an entry (the published roots, the media attacher) but must not expect its
// key to live longer than the entry; whoever keeps a key beyond that takes a clone.
class OpenNodeCache {
public:
    OpenNodeCache() = default;
    OpenNodeCache(const OpenNodeCache&) = delete;
    OpenNodeCache& operator=(const OpenNodeCache&) = delete;
    ~OpenNodeCache() { clear(); }

    // Takes the node. An entry of the same id keeps its place and loses its key.
    std::shared_ptr<const OpenNode> put(OpenNode node);
    void erase(const std::string& id);
    void clear();
    // As clear(), every key destroyed at once, but the nodes themselves are let go on the
    // worker pool: freeing (and zero-filling) the payloads of ten thousand nodes would hold
    // the event loop for more than a frame. A node someone else still holds (the published
    // roots) is freed by its last holder, wherever that lets go.
    void clearOffLoop();

    // Room for that many entries in all, so that putting them moves and rehashes nothing:
    // the fill-in after an unlock puts ten thousand, and the slots and index grown by
    // doubling held half as much again as they used.
    void reserve(std::size_t entries) {
        m_slots.reserve(entries);
        m_index.reserve(entries);
    }

    const OpenNode* find(const std::string& id) const;
    std::shared_ptr<const OpenNode> shared(const std::string& id) const;
    bool contains(const std::string& id) const { return m_index.contains(id); }
    std::size_t size() const { return m_index.size(); }

    // The latest of the node's creation and of every copy of one of its values recorded
    // in its history; 0 when the node is not cached.
    std::int64_t lastUsed(const std::string& id) const;
    // The creation time in the node's payload; 0 when the node is not cached.
    std::int64_t createdAt(const std::string& id) const;

    // Changes with every put, erase and clear, so values derived from the whole cache
    // can tell when they are stale.
    std::uint64_t version() const { return m_version; }

    // Every cached node in cache order, shared: a worker may read them while the loop goes
    // on, since an entry is replaced, never changed in place (only its key is destroyed).
    std::vector<std::shared_ptr<const OpenNode>> entries() const;

    // Visits every cached node in cache order.
    template <class F>
    void forEach(F&& visit) const {
        for (const Slot& slot : m_slots) {
            if (slot.node) visit(*slot.node);
        }
    }

private:
    struct Slot {
        std::shared_ptr<OpenNode> node;
        std::int64_t lastUsed = 0;
    };
    void compact();

    std::vector<Slot> m_slots;
    // Keyed by the id of the node its slot holds: a copy of every id cost the tree some
    // hundred bytes an item for as long as the vault stayed open.
    std::unordered_map<std::string_view, std::size_t> m_index;
    std::uint64_t m_version = 0;
};

}  // namespace ostrel
