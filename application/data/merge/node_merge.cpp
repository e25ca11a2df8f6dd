#include "application/data/merge/node_merge.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "application/data/merge/utf16_order.h"
#include "crypto/vault/json_fields.h"
#include "crypto/vault/vault_enums.h"

namespace ostrel {

namespace {

using crypto::ChildRef;
using crypto::NodePayload;
// Field values, history snapshots and the keyring's text pass through a merge: every
// document and text made of them is held in memory that is zeroed when freed.
using Json = crypto::SecureJson;
using Text = crypto::SecureString;
namespace json = crypto::json;

constexpr std::size_t kMaxHistory = 300;

template <typename T>
using Winners = std::unordered_map<std::string, T>;
using Ids = std::vector<std::string>;

// The same compact encoder that writes payloads.
Text compact(const Json& value) {
    return value.dump();
}

// Orders two candidates for one slot: the larger stamp wins, then the larger text. Being a
// total order on the values alone makes the pick independent of the side and stable when a
// merged result is merged again with either input.
int compareStamped(std::int64_t stampA, std::string_view textA, std::int64_t stampB, std::string_view textB) {
    if (stampA != stampB) return stampA < stampB ? -1 : 1;
    return compareUtf16(textA, textB);
}

// A field map's id: its "i" when that is text, else "", so maps without an id collapse.
std::string fieldId(const Json& field) {
    return json::textOrAbsent(field, "i").value_or("");
}

std::string childId(const ChildRef& child) {
    return child.id;
}

bool fieldBeats(const Json& a, const Json& b) {
    return compareStamped(json::intOrAbsent(a, "u").value_or(0), compact(a),
                          json::intOrAbsent(b, "u").value_or(0), compact(b)) > 0;
}

bool childBeats(const ChildRef& a, const ChildRef& b) {
    return compareStamped(a.updatedAt, compact(a.toJson<Json>()), b.updatedAt, compact(b.toJson<Json>())) > 0;
}

// Per id, the entry that beats the other side's; within one side a later repeat replaces an
// earlier one.
template <typename T, typename IdOf, typename Beats>
Winners<T> pickWinners(const std::vector<T>& local, const std::vector<T>& incoming, IdOf idOf,
                       Beats beats) {
    Winners<T> winners;
    for (const T& entry : local) winners.insert_or_assign(idOf(entry), entry);
    Winners<T> theirs;
    for (const T& entry : incoming) theirs.insert_or_assign(idOf(entry), entry);
    for (auto& [id, entry] : theirs) {
        const auto it = winners.find(id);
        if (it == winners.end()) {
            winners.emplace(id, std::move(entry));
        } else if (beats(entry, it->second)) {
            it->second = std::move(entry);
        }
    }
    return winners;
}

// Appends, in list order, the ids of `list` that have a winner and are not in `seen` yet.
template <typename T, typename IdOf>
void appendIds(const std::vector<T>& list, IdOf idOf, const Winners<T>& winners,
               std::unordered_set<std::string>& seen, Ids& out) {
    for (const T& entry : list) {
        std::string id = idOf(entry);
        if (winners.contains(id) && seen.insert(id).second) out.push_back(std::move(id));
    }
}

// The ids of one side that have a winner, in that side's order.
template <typename T, typename IdOf>
Ids idSequence(const std::vector<T>& list, IdOf idOf, const Winners<T>& winners) {
    std::unordered_set<std::string> seen;
    Ids ids;
    appendIds(list, idOf, winners, seen, ids);
    return ids;
}

// The winners in the order of the first list, then the ones only the second list knows.
template <typename T, typename IdOf>
std::vector<T> inOrder(const Winners<T>& winners, IdOf idOf, const std::vector<T>& first,
                       const std::vector<T>& second) {
    std::unordered_set<std::string> seen;
    Ids ids;
    appendIds(first, idOf, winners, seen, ids);
    appendIds(second, idOf, winners, seen, ids);
    std::vector<T> ordered;
    ordered.reserve(ids.size());
    for (const std::string& id : ids) ordered.push_back(winners.at(id));
    return ordered;
}

// Element by element in UTF-16 order; a proper prefix sorts first.
int compareIds(const Ids& a, const Ids& b) {
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (const int order = compareUtf16(a[i], b[i]); order != 0) return order;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

Text canon(const NodePayload& payload) {
    Text text(payload.name);
    text += '\0';
    text += payload.description.value_or("null");
    text += '\0';
    text += payload.registry ? std::string_view(*payload.registry) : std::string_view("null");
    return text;
}

// Everything the result copies from the newer version, as one text (the type included, so
// two versions that differ only in type still tell which one is newer).
Text header(const NodePayload& payload) {
    Json values = Json::array();
    values.push_back(Text(payload.name));
    values.push_back(payload.description ? Json(Text(*payload.description)) : Json());
    values.push_back(payload.registry ? Json(*payload.registry) : Json());
    values.push_back(payload.archivedAt ? Json(*payload.archivedAt) : Json());
    values.push_back(Text(crypto::nameOf(payload.type)));
    return compact(values);
}

// The version whose name, description, registry and archive time the result takes, and whose
// field and child order comes first. The larger stamp decides, then the larger canonical text.
// When both tie, the versions are told apart by the rest of what the result copies from the
// newer one: the same values in full, then the order of the fields, then the order of the
// surviving children. Comparing the orders element by element keeps the choice stable when
// the result meets either input again, since the result's order starts with the newer one's.
// When all of these are equal either choice yields the same result.
const NodePayload& newer(const NodePayload& local, const NodePayload& incoming,
                         const Winners<Json>& fields, const Winners<ChildRef>& children) {
    if (local.updatedAt != incoming.updatedAt)
        return local.updatedAt > incoming.updatedAt ? local : incoming;
    int order = compareUtf16(canon(incoming), canon(local));
    if (order == 0) order = compareUtf16(header(incoming), header(local));
    if (order == 0)
        order = compareIds(idSequence(incoming.fields, fieldId, fields),
                           idSequence(local.fields, fieldId, fields));
    if (order == 0) {
        order = compareIds(idSequence(incoming.children, childId, children),
                           idSequence(local.children, childId, children));
    }
    return order < 0 ? local : incoming;
}

std::map<std::string, std::int64_t> mergeTombstones(const NodePayload& local,
                                                    const NodePayload& incoming) {
    std::map<std::string, std::int64_t> tombstones = local.childTombstones;
    for (const auto& [id, stamp] : incoming.childTombstones) {
        auto [it, added] = tombstones.emplace(id, stamp);
        if (!added) it->second = std::max(it->second, stamp);
    }
    return tombstones;
}

Winners<Json> mergeFields(const NodePayload& local, const NodePayload& incoming) {
    return pickWinners(local.fields, incoming.fields, fieldId, fieldBeats);
}

// The winning links less those removed by a strictly later tombstone; a link re-added with a
// stamp at least as late as its tombstone stays.
Winners<ChildRef> mergeChildren(const NodePayload& local, const NodePayload& incoming,
                                const std::map<std::string, std::int64_t>& tombstones) {
    Winners<ChildRef> winners = pickWinners(local.children, incoming.children, childId, childBeats);
    std::erase_if(winners, [&](const auto& entry) {
        const auto tombstone = tombstones.find(entry.first);
        return tombstone != tombstones.end() && entry.second.updatedAt < tombstone->second;
    });
    return winners;
}

std::int64_t at(const Json& entry) {
    return json::intOrAbsent(entry, "t").value_or(0);
}

// What makes two history entries the same event: time, action, device, credential, detail.
Text historyKey(const Json& entry) {
    Text key;
    for (const char* name : {"t", "a", "d", "c", "x"}) {
        if (name[0] != 't') key += '\0';
        const Json* value = json::find(entry, name);
        key += value == nullptr     ? Text("null")
               : value->is_string() ? value->get_ref<const Text&>()
                                    : compact(*value);
    }
    return key;
}

// The union of both lists with one entry per key (of two with one key, the larger text, so
// either side's copy of an entry it has extended wins alike), oldest first, then by key, so
// the order and the newest 300 kept do not depend on the side either.
std::vector<Json> mergeHistory(const std::vector<Json>& local, const std::vector<Json>& incoming) {
    struct Keyed {
        Text key;
        Json entry;
    };
    std::vector<Keyed> entries;
    struct KeyHash {
        std::size_t operator()(const Text& key) const { return std::hash<std::string_view>{}(key); }
    };
    std::unordered_map<Text, std::size_t, KeyHash> byKey;
    for (const std::vector<Json>* list : {&local, &incoming}) {
        for (const Json& entry : *list) {
            Text key = historyKey(entry);
            const auto [it, added] = byKey.emplace(key, entries.size());
            if (added) {
                entries.push_back({std::move(key), entry});
            } else if (Json& kept = entries[it->second].entry;
                       compareUtf16(compact(entry), compact(kept)) > 0) {
                kept = entry;
            }
        }
    }
    std::sort(entries.begin(), entries.end(), [](const Keyed& a, const Keyed& b) {
        const std::int64_t atA = at(a.entry);
        const std::int64_t atB = at(b.entry);
        return atA != atB ? atA < atB : compareUtf16(a.key, b.key) < 0;
    });
    const std::size_t skip = entries.size() > kMaxHistory ? entries.size() - kMaxHistory : 0;
    std::vector<Json> history;
    history.reserve(entries.size() - skip);
    for (std::size_t i = skip; i < entries.size(); ++i)
        history.push_back(std::move(entries[i].entry));
    return history;
}

std::int64_t earliestKnown(std::int64_t a, std::int64_t b) {
    if (a == 0) return b;
    if (b == 0) return a;
    return std::min(a, b);
}

}  // namespace

NodePayload mergeNodePayload(const NodePayload& local, const NodePayload& incoming) {
    const auto tombstones = mergeTombstones(local, incoming);
    const Winners<Json> fields = mergeFields(local, incoming);
    const Winners<ChildRef> children = mergeChildren(local, incoming, tombstones);
    const NodePayload& first = newer(local, incoming, fields, children);
    const NodePayload& second = &first == &local ? incoming : local;

    NodePayload merged;
    merged.name = first.name;
    merged.type = first.type;
    merged.description = first.description;
    merged.registry = first.registry;
    merged.archivedAt = first.archivedAt;
    merged.fields = inOrder(fields, fieldId, first.fields, second.fields);
    merged.children = inOrder(children, childId, first.children, second.children);
    merged.updatedAt = std::max(local.updatedAt, incoming.updatedAt);
    merged.createdAt = earliestKnown(local.createdAt, incoming.createdAt);
    merged.history = mergeHistory(local.history, incoming.history);
    merged.childTombstones = tombstones;
    return merged;
}

}  // namespace ostrel
