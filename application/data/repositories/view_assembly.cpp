#include "application/data/repositories/view_assembly.h"

#include <algorithm>
#include <iterator>
#include <numeric>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace ostrel::view_assembly {

using crypto::ChildRef;
using crypto::NodeType;

namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);
constexpr std::size_t kNodeKeyBytes = 32;

// The stored payload as the view hands it out, without the children list it replaces.
crypto::NodePayload withoutChildren(const crypto::NodePayload& stored) {
    crypto::NodePayload out;
    out.name = stored.name;
    out.type = stored.type;
    out.description = stored.description;
    out.fields = stored.fields;
    out.updatedAt = stored.updatedAt;
    out.createdAt = stored.createdAt;
    out.history = stored.history;
    out.childTombstones = stored.childTombstones;
    out.registry = stored.registry;
    out.archivedAt = stored.archivedAt;
    return out;
}

// Grant metas written on two devices can chain into a loop (each device moved one folder
// into the other). Nothing of a loop is reachable from a root, so the member met first in
// grant order is cut from its parent and becomes a root itself.
std::vector<bool> loopCuts(const std::vector<std::size_t>& parent) {
    const std::size_t count = parent.size();
    std::vector<bool> cut(count, false);
    std::vector<std::vector<std::size_t>> children(count);
    for (std::size_t i = 0; i < count; ++i) {
        if (parent[i] != kNone) children[parent[i]].push_back(i);
    }
    std::vector<bool> reached(count, false);
    const auto reach = [&](std::size_t from) {
        std::vector<std::size_t> stack = {from};
        while (!stack.empty()) {
            const std::size_t current = stack.back();
            stack.pop_back();
            if (reached[current]) continue;
            reached[current] = true;
            for (std::size_t child : children[current]) stack.push_back(child);
        }
    };
    for (std::size_t i = 0; i < count; ++i) {
        if (parent[i] == kNone) reach(i);
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (reached[i]) continue;
        // Walk up from here until the walk repeats: the repeated stretch is the loop.
        std::vector<std::size_t> chain;
        std::unordered_set<std::size_t> onChain;
        std::size_t current = i;
        while (current != kNone && onChain.insert(current).second) {
            chain.push_back(current);
            current = parent[current];
        }
        if (current == kNone) continue;
        const std::size_t first = *std::min_element(std::find(chain.begin(), chain.end(), current), chain.end());
        cut[first] = true;
        std::erase(children[parent[first]], first);
        reach(first);
    }
    return cut;
}

// Where each entry stands in id order, for finding an entry by id with a binary search:
// the read model hands its entries over in id order already, so this is usually the
// identity. A hash map of ten thousand ids cost an allocation and a hash per entry and was
// most of the first view's assembly.
class IdOrder {
public:
    explicit IdOrder(const std::vector<Entry>& entries) : m_entries(entries), m_order(entries.size()) {
        std::iota(m_order.begin(), m_order.end(), std::size_t{0});
        const auto byId = [&](std::size_t a, std::size_t b) { return *entries[a].id < *entries[b].id; };
        if (!std::is_sorted(m_order.begin(), m_order.end(), byId)) std::stable_sort(m_order.begin(), m_order.end(), byId);
    }
    // The first entry with that id, or kNone.
    std::size_t find(std::string_view id) const {
        const auto it = std::lower_bound(m_order.begin(), m_order.end(), id,
                                         [&](std::size_t i, std::string_view wanted) { return *m_entries[i].id < wanted; });
        return it != m_order.end() && *m_entries[*it].id == id ? *it : kNone;
    }

private:
    const std::vector<Entry>& m_entries;
    std::vector<std::size_t> m_order;
};

// A folder's stored children list by id: where a child is listed last (which orders it) and
// its first reference (which is shown).
class StoredListing {
public:
    void assign(const std::vector<ChildRef>* children) {
        m_byId.clear();
        if (children == nullptr) return;
        m_byId.reserve(children->size());
        for (std::size_t p = 0; p < children->size(); ++p) m_byId.push_back({(*children)[p].id, p, &(*children)[p]});
        std::sort(m_byId.begin(), m_byId.end(), [](const Listed& a, const Listed& b) {
            return a.id != b.id ? a.id < b.id : a.position < b.position;
        });
    }
    struct Found {
        std::size_t lastPosition = kNone;
        const ChildRef* first = nullptr;
    };
    Found find(std::string_view id) const {
        const auto from = std::lower_bound(m_byId.begin(), m_byId.end(), id,
                                           [](const Listed& listed, std::string_view wanted) { return listed.id < wanted; });
        auto to = from;
        while (to != m_byId.end() && to->id == id) ++to;
        if (from == to) return {};
        return {std::prev(to)->position, from->ref};
    }

private:
    struct Listed {
        std::string_view id;
        std::size_t position;
        const ChildRef* ref;
    };
    std::vector<Listed> m_byId;
};

}  // namespace

ProfileView assemble(const std::vector<Entry>& entries) {
    // Entries are addressed by their place: a view of ten thousand nodes is assembled
    // without a string copy per node for each index it needs.
    const std::size_t count = entries.size();
    const IdOrder place(entries);
    // Ten thousand secrets name a couple of hundred folders as parents: each parent id is
    // searched for once.
    std::vector<std::size_t> parent(count, kNone);
    std::unordered_map<std::string_view, std::size_t> parentPlace;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string& parentId = entries[i].meta->parentId;
        const auto [it, fresh] = parentPlace.try_emplace(parentId, kNone);
        if (fresh) it->second = place.find(parentId);
        parent[i] = it->second;
    }
    const std::vector<bool> cut = loopCuts(parent);
    const auto isRoot = [&](std::size_t i) { return parent[i] == kNone || cut[i]; };
    std::vector<std::vector<std::size_t>> childIndex(count);
    for (std::size_t i = 0; i < count; ++i) {
        if (!isRoot(i)) childIndex[parent[i]].push_back(i);
    }

    // Room for the nodes shown only: the first view after unlock lists ten thousand
    // entries and shows a few hundred of them.
    ProfileView view;
    view.reserve(static_cast<std::size_t>(
        std::count_if(entries.begin(), entries.end(), [](const Entry& entry) { return !entry.placedOnly; })));
    StoredListing listing;
    // Per child of the folder at hand: its sort key, then the reference it is shown by.
    struct Keyed {
        std::size_t child;
        std::size_t position;
        const ChildRef* ref;
    };
    std::vector<Keyed> keyed;
    for (std::size_t i = 0; i < count; ++i) {
        const Entry& entry = entries[i];
        if (entry.placedOnly) continue;
        const crypto::NodePayload* stored = entry.stored != nullptr ? entry.stored->get() : nullptr;
        const bool folderLike = stored == nullptr || stored->type == NodeType::folder;
        // What the folder shows, in order: the stored reference where it lists the child,
        // else null (the child is shown by its grant meta).
        std::vector<const ChildRef*> shown;
        std::vector<std::size_t>* ids = nullptr;
        if (folderLike) {
            listing.assign(stored != nullptr ? &stored->children : nullptr);
            ids = &childIndex[i];
            keyed.clear();
            keyed.reserve(ids->size());
            for (std::size_t child : *ids) {
                const StoredListing::Found found = listing.find(*entries[child].id);
                keyed.push_back({child, found.lastPosition, found.first});
            }
            // Listed children by their (last) position, before the unlisted ones, which go
            // by their grant meta's order and then name.
            std::stable_sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) {
                if (a.position != b.position) return a.position < b.position;
                if (a.position != kNone) return false;
                const crypto::GrantMeta& ma = *entries[a.child].meta;
                const crypto::GrantMeta& mb = *entries[b.child].meta;
                if (ma.order != mb.order) return ma.order < mb.order;
                return ma.name < mb.name;
            });
            shown.reserve(keyed.size());
            for (std::size_t k = 0; k < keyed.size(); ++k) {
                (*ids)[k] = keyed[k].child;
                shown.push_back(keyed[k].ref);
            }
        }
        // A folder that shows exactly its stored list, the usual case, shares its payload
        // as every other node does.
        const bool showsStored = stored != nullptr && shown.size() == stored->children.size() &&
                                 std::equal(shown.begin(), shown.end(), stored->children.begin(),
                                            [](const ChildRef* ref, const ChildRef& listedRef) { return ref == &listedRef; });
        if (stored != nullptr && (!folderLike || showsStored)) {
            view.add(OpenNode{*entry.id, *entry.stored, entry.key->clone()});
            continue;
        }
        std::vector<ChildRef> projected;
        projected.reserve(shown.size());
        for (std::size_t k = 0; k < shown.size(); ++k) {
            if (shown[k] != nullptr) {
                projected.push_back(*shown[k]);
            } else {
                const std::size_t child = (*ids)[k];
                const crypto::GrantMeta& meta = *entries[child].meta;
                projected.push_back(ChildRef{*entries[child].id, meta.name, meta.type, "", std::nullopt, 0});
            }
        }
        if (stored != nullptr) {
            crypto::NodePayload payload = withoutChildren(*stored);
            payload.children = std::move(projected);
            view.add(OpenNode{*entry.id, std::move(payload), entry.key->clone()});
        } else {
            crypto::NodePayload placeholder;
            placeholder.name = entry.meta->name;
            placeholder.type = entry.meta->type;
            placeholder.children = std::move(projected);
            view.add(OpenNode{*entry.id, std::move(placeholder), crypto::SecureBytes::zeros(kNodeKeyBytes)});
        }
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (isRoot(i) && !entries[i].placedOnly) view.addRoot(*entries[i].id);
    }
    return view;
}

}  // namespace ostrel::view_assembly
