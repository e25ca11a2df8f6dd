#include "crypto/vault/node_payload.h"

#include "crypto/primitives/crypto_errors.h"
#include "crypto/vault/json_fields.h"

namespace ostrel::crypto {

namespace {

using json::Json;

std::vector<Json> objectList(const Json& j, const char* key) {
    std::vector<Json> out;
    const Json* list = json::find(j, key);
    if (list == nullptr || !list->is_array()) return out;
    out.reserve(list->size());
    for (const Json& element : *list) out.push_back(json::requireObject(element));
    return out;
}

template <typename T>
void assignIf(T& target, const std::optional<T>& value) {
    if (value) target = *value;
}

}  // namespace

nlohmann::ordered_json NodePayload::toJson() const {
    Json j;
    j["n"] = name;
    j["t"] = nameOf(type);
    if (description) j["d"] = *description;
    if (!fields.empty()) j["f"] = fields;
    if (!children.empty()) {
        Json list = Json::array();
        for (const ChildRef& child : children) list.push_back(child.toJson());
        j["c"] = std::move(list);
    }
    j["u"] = updatedAt;
    if (createdAt != 0) j["ca"] = createdAt;
    if (!history.empty()) j["h"] = history;
    if (!childTombstones.empty()) {
        Json map = Json::object();
        for (const auto& [id, stamp] : childTombstones) map[id] = stamp;
        j["ct"] = std::move(map);
    }
    if (registry) j["r"] = *registry;
    if (archivedAt) j["a"] = *archivedAt;
    return j;
}

NodePayload NodePayload::fromJson(const nlohmann::ordered_json& j) {
    const auto name = json::optionalText(j, "n");
    const auto type = json::optionalText(j, "t");
    if (!name || !type) throw MalformedRecordError("malformed node payload");
    NodePayload payload;
    payload.name = *name;
    payload.type = fromName<NodeType>(*type);
    payload.description = json::textIfPresent(j, "d");
    payload.fields = objectList(j, "f");
    for (const Json& child : objectList(j, "c")) payload.children.push_back(ChildRef::fromJson(child));
    payload.updatedAt = json::optionalInt(j, "u").value_or(0);
    payload.createdAt = json::optionalInt(j, "ca").value_or(0);
    payload.history = objectList(j, "h");
    if (const Json* tombstones = json::find(j, "ct"); tombstones != nullptr && tombstones->is_object()) {
        for (const auto& [id, stamp] : tombstones->items()) {
            if (json::isInt64(stamp)) payload.childTombstones[id] = stamp.get<std::int64_t>();
        }
    }
    payload.registry = json::textIfPresent(j, "r");
    payload.archivedAt = json::optionalInt(j, "a");
    return payload;
}

NodePayload NodePayload::copyWith(const Changes& changes) const {
    NodePayload copy = *this;
    assignIf(copy.name, changes.name);
    if (changes.description) copy.description = changes.description;
    assignIf(copy.fields, changes.fields);
    assignIf(copy.children, changes.children);
    assignIf(copy.updatedAt, changes.updatedAt);
    assignIf(copy.history, changes.history);
    assignIf(copy.childTombstones, changes.childTombstones);
    if (changes.registry) copy.registry = changes.registry;
    if (changes.archivedAt) copy.archivedAt = changes.archivedAt;
    if (changes.clearArchivedAt) copy.archivedAt.reset();
    return copy;
}

}  // namespace ostrel::crypto
