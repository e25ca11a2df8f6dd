/*
 * Implements a typed secret field: its JSON forms, changed copies, comparison, and the formatting
 * and validation that its kind supplies. Both JSON types go through the same pair of templates.
 * The value is wiped on destruction, and assignment is built so that the replaced value also
 * passes through that destructor.
 */
#include "domain/entities/secret_field.h"

#include "crypto/common/json_int64.h"
#include "crypto/common/wipe.h"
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
template <typename J>
std::optional<std::string> optionalText(const J& json, const char* key) {
    const auto it = json.find(key);
    if (it == json.end() || it->is_null()) return std::nullopt;
    // get_ref throws the type error on a mismatch instead of converting. The text is copied by
    // pointer and length because string_t need not be std::string.
    const auto& text = it->template get_ref<const typename J::string_t&>();
    return std::string(text.data(), text.size());
}

template <typename J>
std::int64_t stampOf(const J& json) {
    const auto it = json.find(kUpdatedAt);
    if (it == json.end()) return 0;
    return crypto::jsonInt64(*it).value_or(0);
}

}  // namespace

// m_keyType points at the catalogue's entry, not at the argument, so the argument need not outlive
// this call.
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

// The object check has to come first: find on a non-object just returns end(), so an array would
// otherwise read as a field with nothing set.
template <typename J>
SecretField SecretField::fromJsonOf(const J& json) {
    // Only an object is a field; this throws the type error for anything else.
    json.template get_ref<const typename J::object_t&>();
    const auto deleted = json.find(kDeleted);
    return SecretField(optionalText(json, kId).value_or(""),
                       KeyTypes::byId(optionalText(json, kKind).value_or(kOtherId)),
                       optionalText(json, kValue).value_or(""), optionalText(json, kLabel),
                       optionalText(json, kMedia), stampOf(json),
                       deleted != json.end() && deleted->is_boolean() && deleted->template get<bool>());
}

// The parameter is already a copy or a moved value, so swapping leaves the old contents in
// `other`, whose destructor wipes them. A member added to the class must be swapped here too, or
// assignment would leave it unchanged.
SecretField& SecretField::operator=(SecretField other) noexcept {
    std::swap(m_id, other.m_id);
    std::swap(m_keyType, other.m_keyType);
    std::swap(m_value, other.m_value);
    std::swap(m_label, other.m_label);
    std::swap(m_mediaId, other.m_mediaId);
    std::swap(m_updatedAt, other.m_updatedAt);
    std::swap(m_deleted, other.m_deleted);
    return *this;
}

// The destructor body runs before the members are destroyed, so the text is still there to be
// wiped.
SecretField::~SecretField() { crypto::wipe(m_value); }

SecretField SecretField::fromJson(const Json& json) { return fromJsonOf(json); }

SecretField SecretField::fromJson(const crypto::SecureJson& json) { return fromJsonOf(json); }

template <typename J>
J SecretField::toJsonAs() const {
    using Text = typename J::string_t;
    const auto text = [](std::string_view value) { return Text(value.data(), value.size()); };
    J json = J::object();
    json[kId] = text(m_id);
    json[kKind] = text(m_keyType->id);
    json[kValue] = text(m_value);
    if (m_label) json[kLabel] = text(*m_label);
    if (m_mediaId) json[kMedia] = text(*m_mediaId);
    // Zero is left out because stampOf reads an absent key as 0, so the round trip is exact; the
    // deletion mark below works the same way with false.
    if (m_updatedAt != 0) json[kUpdatedAt] = m_updatedAt;
    if (m_deleted) json[kDeleted] = true;
    return json;
}

Json SecretField::toJson() const { return toJsonAs<Json>(); }

crypto::SecureJson SecretField::toSecureJson() const { return toJsonAs<crypto::SecureJson>(); }

SecretField SecretField::copyWith(const Changes& changes) const {
    // A present value wins even when it is zero or false: updatedAt 0 resets a stamp of 5, and
    // deleted false brings a removed field back. With only deleted set to true, the stamp stays 5,
    // so callers that want a new stamp must pass it.
    return SecretField(m_id, *m_keyType, m_value, m_label, changes.mediaId ? changes.mediaId : m_mediaId,
                       changes.updatedAt.value_or(m_updatedAt), changes.deleted.value_or(m_deleted));
}

bool SecretField::differsInContent(const SecretField& other) const {
    // An absent label and a present but empty one count as different, because the optionals
    // themselves are compared.
    return m_value != other.m_value || m_keyType->id != other.m_keyType->id || m_label != other.m_label ||
           m_mediaId != other.m_mediaId;
}

std::string SecretField::displayValue() const {
    // The formatter is optional for a kind, so it is tested before the call.
    return m_keyType->formatter ? m_keyType->formatter(m_value) : m_value;
}

std::optional<std::string> SecretField::validate() const {
    return m_keyType->validator ? m_keyType->validator(m_value) : std::nullopt;
}

}  // namespace ostrel::domain
