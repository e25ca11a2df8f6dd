#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

namespace ostrel {

// A set of node ids that remembers the order of insertion: the expanded folders and the
// selection. Lookups, insertions and removals cost O(1); iteration follows insertion order.
class OrderedIdSet {
public:
    OrderedIdSet() = default;
    explicit OrderedIdSet(const std::vector<std::string>& ids);

    bool contains(const std::string& id) const { return m_index.contains(id); }
    // False when the id was there already (its place stays).
    bool insert(const std::string& id);
    // False when the id was not there.
    bool erase(const std::string& id);
    void clear();
    std::size_t size() const { return m_index.size(); }
    bool empty() const { return m_index.empty(); }

    // The ids in insertion order.
    std::vector<std::string> toVector() const;
    template <class F>
    void forEach(F&& visit) const {
        for (const Slot& slot : m_slots) {
            if (slot.live) visit(slot.id);
        }
    }

    // Same members, whatever the order.
    bool operator==(const OrderedIdSet& other) const;

private:
    struct Slot {
        std::string id;
        bool live = true;
    };
    void compact();

    std::vector<Slot> m_slots;
    std::unordered_map<std::string, std::size_t> m_index;
};

}  // namespace ostrel
