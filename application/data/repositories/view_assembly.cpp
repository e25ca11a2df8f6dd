#include "application/data/repositories/view_assembly.h"

#include <algorithm>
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

}  // namespace

ProfileView assemble(const std::vector<Entry>& entries) {
    // Entries are addressed by their place: a view of ten thousand nodes is assembled
    // without a string copy per node for each index it needs.
    const std::size_t count = entries.size();
    std::unordered_map<std::string_view, std::size_t> place;
    place.reserve(count);
    for (std::size_t i = 0; i < count; ++i) place.emplace(*entries[i].id, i);
    std::vector<std::size_t> parent(count, kNone);
    for (std::size_t i = 0; i < count; ++i) {
        if (const auto it = place.find(entries[i].meta->parentId); it != place.end()) parent[i] = it->second;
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
    std::unordered_map<std::string_view, std::size_t> position;
    std::unordered_map<std::string_view, const ChildRef*> listed;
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
            position.clear();
            listed.clear();
            if (stored != nullptr) {
                for (std::size_t p = 0; p < stored->children.size(); ++p) {
                    const ChildRef& ref = stored->children[p];
                    // The last position of a child listed twice orders it; the first
                    // reference to it, as a search from the front finds it, is shown.
                    position[ref.id] = p;
                    listed.emplace(ref.id, &ref);
                }
            }
            ids = &childIndex[i];
            std::stable_sort(ids->begin(), ids->end(), [&](std::size_t a, std::size_t b) {
                const auto pa = position.find(*entries[a].id);
                const auto pb = position.find(*entries[b].id);
                const bool listedA = pa != position.end();
                const bool listedB = pb != position.end();
                if (listedA && listedB) return pa->second < pb->second;
                if (listedA != listedB) return listedA;
                const crypto::GrantMeta& ma = *entries[a].meta;
                const crypto::GrantMeta& mb = *entries[b].meta;
                if (ma.order != mb.order) return ma.order < mb.order;
                return ma.name < mb.name;
            });
            shown.reserve(ids->size());
            for (std::size_t child : *ids) {
                const auto it = listed.find(*entries[child].id);
                shown.push_back(it != listed.end() ? it->second : nullptr);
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
