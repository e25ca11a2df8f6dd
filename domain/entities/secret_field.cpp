#include "domain/entities/secret_field.h"

#include "crypto/common/json_int64.h"
#include "domain/keys/key_types.h"

namespace ostrel::domain {
namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kId = "i";
constexpr const char* kKind = "k";
constexpr const char* kValue = "v";
constexpr const char* kLabel = "l";
constexpr const char* kMedia = "m";
constexpr const char* kUpdatedAt = "u";
constexpr const char* kDeleted = "x";
constexpr const char* kOtherId = "other";

// The text under key, or none when absent or null; any other value is a type error.
std::optional<std::string> optionalText(const Json& json, const char* key) {
    const auto it = json.find(key);
    if (it == json.end() || it->is_null()) return std::nullopt;
    return it->get<std::string>();
}

std::int64_t stampOf(const Json& json) {
    const auto it = json.find(kUpdatedAt);
    if (it == json.end()) return 0;
    return crypto::jsonInt64(*it).value_or(0);
}

}  // namespace

SecretField::SecretField(std::string id, const SecretKeyType& keyType, std::string value,
                         std::optional<std::string> label, std::optional<std::string> mediaId,
                         std::int64_t updatedAt, bool deleted)
    : m_id(std::move(id)),
      m_keyType(&KeyTypes::byId(keyType.id)),
      m_value(std::move(value)),
      m_label(std::move(label)),
      m_mediaId(std::move(mediaId)),
      m_updatedAt(updatedAt),
      m_deleted(deleted) {}

SecretField SecretField::fromJson(const Json& json) {
    // Only an object is a field; this throws the type error for anything else.
    json.get_ref<const Json::object_t&>();
    const auto deleted = json.find(kDeleted);
    return SecretField(optionalText(json, kId).value_or(""),
                       KeyTypes::byId(optionalText(json, kKind).value_or(kOtherId)),
                       optionalText(json, kValue).value_or(""), optionalText(json, kLabel),
                       optionalText(json, kMedia), stampOf(json),
                       deleted != json.end() && deleted->is_boolean() && deleted->get<bool>());
}

Json SecretField::toJson() const {
    Json json = Json::object();
    json[kId] = m_id;
    json[kKind] = m_keyType->id;
    json[kValue] = m_value;
    if (m_label) json[kLabel] = *m_label;
    if (m_mediaId) json[kMedia] = *m_mediaId;
    if (m_updatedAt != 0) json[kUpdatedAt] = m_updatedAt;
    if (m_deleted) json[kDeleted] = true;
    return json;
}

SecretField SecretField::copyWith(const Changes& changes) const {
    return SecretField(m_id, *m_keyType, m_value, m_label, changes.mediaId ? changes.mediaId : m_mediaId,
                       changes.updatedAt.value_or(m_updatedAt), changes.deleted.value_or(m_deleted));
}

bool SecretField::differsInContent(const SecretField& other) const {
    return m_value != other.m_value || m_keyType->id != other.m_keyType->id || m_label != other.m_label ||
           m_mediaId != other.m_mediaId;
}

std::string SecretField::displayValue() const {
    return m_keyType->formatter ? m_keyType->formatter(m_value) : m_value;
}

std::optional<std::string> SecretField::validate() const {
    return m_keyType->validator ? m_keyType->validator(m_value) : std::nullopt;
}

}  // namespace ostrel::domain
