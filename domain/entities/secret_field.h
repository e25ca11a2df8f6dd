#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "crypto/common/secure_json.h"
#include "domain/keys/secret_key_type.h"

namespace ostrel::domain {

// One typed field of a secret. Immutable. Its kind always refers to an entry of the
// key-type catalogue.
//
// JSON form, keys in this order: "i" id, "k" kind id, "v" value, "l" label (when present),
// "m" media id (when present), "u" change stamp (when not 0), "x" true (when deleted).
class SecretField {
public:
    // What copyWith replaces; an absent member keeps the current value.
    struct Changes {
        std::optional<bool> deleted;
        std::optional<std::string> mediaId;
        std::optional<std::int64_t> updatedAt;
    };

    // The kind is looked up in the catalogue by its id, so the field never refers to a
    // stray entry.
    SecretField(std::string id, const SecretKeyType& keyType, std::string value,
                std::optional<std::string> label = std::nullopt, std::optional<std::string> mediaId = std::nullopt,
                std::int64_t updatedAt = 0, bool deleted = false);

    // The value is a secret: its text is zeroed before its memory goes back to the heap,
    // and an assignment hands the old value to a temporary that does so.
    SecretField(const SecretField&) = default;
    SecretField(SecretField&&) noexcept = default;
    SecretField& operator=(SecretField other) noexcept;
    ~SecretField();

    const std::string& id() const { return m_id; }
    const SecretKeyType& keyType() const { return *m_keyType; }
    const std::string& value() const { return m_value; }
    // A custom label that replaces the kind's label.
    const std::optional<std::string>& label() const { return m_label; }
    // The media attachment this field shows.
    const std::optional<std::string>& mediaId() const { return m_mediaId; }
    // Hybrid-logical-clock stamp of the last change; 0 = never stamped.
    std::int64_t updatedAt() const { return m_updatedAt; }
    // Removed; kept in the list so that a merge can tell removal from absence.
    bool deleted() const { return m_deleted; }

    // Lenient about "u" (an integer, else 0) and "x" (exactly true, else false); strict
    // about the texts: a present "i", "k", "v", "l" or "m" that is neither text nor null
    // throws nlohmann::json::type_error, as does a value that is not an object. Absent
    // (or null) "i" and "v" read as empty, an absent "k" as "other"; an unknown kind id
    // reads as the Other entry.
    static SecretField fromJson(const nlohmann::ordered_json& json);
    static SecretField fromJson(const crypto::SecureJson& json);
    nlohmann::ordered_json toJson() const;
    // The same in memory that is zeroed when freed: the form a node payload keeps.
    crypto::SecureJson toSecureJson() const;

    // The label cannot be changed and the media id cannot be cleared this way.
    SecretField copyWith(const Changes& changes) const;

    // True when the values, else the kind ids, else the labels, else the media ids differ;
    // id, stamp and deletion mark do not count.
    bool differsInContent(const SecretField& other) const;

    // The kind's formatter applied to the value, or the value itself.
    std::string displayValue() const;
    // The kind's validator applied to the value; none when the kind has no validator.
    std::optional<std::string> validate() const;

private:
    template <typename J>
    static SecretField fromJsonOf(const J& json);
    template <typename J>
    J toJsonAs() const;

    std::string m_id;
    const SecretKeyType* m_keyType;
    std::string m_value;
    std::optional<std::string> m_label;
    std::optional<std::string> m_mediaId;
    std::int64_t m_updatedAt;
    bool m_deleted;
};

}  // namespace ostrel::domain
