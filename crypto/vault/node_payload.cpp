#include "crypto/vault/node_payload.h"

#include "crypto/common/secure_json.h"
#include "crypto/primitives/crypto_errors.h"
#include "crypto/vault/json_fields.h"

namespace ostrel::crypto {

namespace {

using json::Json;

// Field and history objects sit two levels below the payload (payload → list → object).
constexpr int kElementDepth = kMaxJsonDepth - 2;

// The objects of the list under `key` as zeroing JSON, moved out of `j` when it is zeroing
// JSON that may be consumed and copied otherwise; an empty list when the key holds no
// list; type_error for an element that is not an object.
template <typename Source>
std::vector<SecureJson> objectList(Source&& j, const char* key) {
    using J = std::remove_cvref_t<Source>;
    std::vector<SecureJson> out;
    auto* list = const_cast<J*>(json::find<J>(j, key));
    if (list == nullptr || !list->is_array()) return out;
    out.reserve(list->size());
    for (J& element : *list) {
        json::objectOrTypeError(element);
        if constexpr (std::is_same_v<J, SecureJson> && std::is_rvalue_reference_v<Source&&>) {
            out.push_back(std::move(element));
        } else if constexpr (std::is_same_v<J, SecureJson>) {
            out.push_back(element);
        } else {
            out.push_back(copyJson<SecureJson>(element, kElementDepth));
        }
    }
    return out;
}

template <typename T>
void assignIf(T& target, const std::optional<T>& value) {
    if (value) target = *value;
}

template <typename J>
J toJsonAs(const NodePayload& payload) {
    J j;
    j["n"] = payload.name;
    j["t"] = nameOf(payload.type);
    if (payload.description) j["d"] = *payload.description;
    auto copyList = [](const std::vector<SecureJson>& list) {
        J out = J::array();
        for (const SecureJson& element : list) {
            // The payload's own limit, counted from its top: no deeper node is ever written.
            if (nestsDeeperThan(element, kElementDepth)) throwTooDeep(kMaxJsonDepth);
            out.push_back(copyJson<J>(element, kElementDepth));
        }
        return out;
    };
    if (!payload.fields.empty()) j["f"] = copyList(payload.fields);
    if (!payload.children.empty()) {
        J list = J::array();
        for (const ChildRef& child : payload.children) list.push_back(child.toJson<J>());
        j["c"] = std::move(list);
    }
    j["u"] = payload.updatedAt;
    if (payload.createdAt != 0) j["ca"] = payload.createdAt;
    if (!payload.history.empty()) j["h"] = copyList(payload.history);
    if (!payload.childTombstones.empty()) {
        J map = J::object();
        for (const auto& [id, stamp] : payload.childTombstones) map[typename J::string_t(id.data(), id.size())] = stamp;
        j["ct"] = std::move(map);
    }
    if (payload.registry) j["r"] = typename J::string_t(payload.registry->data(), payload.registry->size());
    if (payload.archivedAt) j["a"] = *payload.archivedAt;
    return j;
}

// The text under `key` as zeroing text; nothing when absent or null; any other type throws
// type_error.
template <typename J>
std::optional<SecureString> secureTextOrTypeError(const J& object, const char* key) {
    const J* value = json::find(object, key);
    if (value == nullptr || value->is_null()) return std::nullopt;
    const auto& text = value->template get_ref<const typename J::string_t&>();
    return SecureString(text.data(), text.size());
}

template <typename Source>
NodePayload fromJsonOf(Source&& j) {
    using J = std::remove_cvref_t<Source>;
    // Copying and writing out JSON both recurse once per level: a hostile node is refused
    // here, before either happens.
    if (nestsDeeperThan(j, kMaxJsonDepth)) throwTooDeep(kMaxJsonDepth);
    const auto name = json::textOrAbsent(j, "n");
    const auto type = json::textOrAbsent(j, "t");
    if (!name || !type) throw MalformedRecordError("malformed node payload");
    NodePayload payload;
    payload.name = *name;
    payload.type = fromName<NodeType>(*type);
    payload.description = json::textOrTypeError(j, "d");
    payload.fields = objectList(std::forward<Source>(j), "f");
    if (const J* children = json::find(j, "c"); children != nullptr && children->is_array()) {
        for (const J& child : *children) payload.children.push_back(ChildRef::fromJson(json::objectOrTypeError(child)));
    }
    payload.updatedAt = json::intOrAbsent(j, "u").value_or(0);
    payload.createdAt = json::intOrAbsent(j, "ca").value_or(0);
    payload.history = objectList(std::forward<Source>(j), "h");
    if (const J* tombstones = json::find(j, "ct"); tombstones != nullptr && tombstones->is_object()) {
        for (const auto& [id, stamp] : tombstones->items()) {
            if (const auto value = jsonInt64(stamp)) payload.childTombstones[std::string(id.data(), id.size())] = *value;
        }
    }
    payload.registry = secureTextOrTypeError(j, "r");
    payload.archivedAt = json::intOrAbsent(j, "a");
    return payload;
}

}  // namespace

nlohmann::ordered_json NodePayload::toJson() const { return toJsonAs<Json>(*this); }

SecureJson NodePayload::toSecureJson() const { return toJsonAs<SecureJson>(*this); }

NodePayload NodePayload::fromJson(const nlohmann::ordered_json& json) { return fromJsonOf(json); }

NodePayload NodePayload::fromJson(const SecureJson& json) { return fromJsonOf(json); }

NodePayload NodePayload::fromJson(SecureJson&& json) { return fromJsonOf(std::move(json)); }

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
