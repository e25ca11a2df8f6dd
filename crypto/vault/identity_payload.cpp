/*
 * Converts an identity, private key included, to and from JSON. One template per direction serves
 * both JSON types, so keys and checks stay identical; what differs is how the key's base64 text is
 * built when writing. A payload whose key was destroyed can be neither written nor cloned, since
 * both read the live bytes and throw KeyDestroyedError.
 */
#include "crypto/vault/identity_payload.h"

#include "crypto/common/base64.h"
#include "crypto/common/secure_json.h"
#include "crypto/primitives/crypto_errors.h"
#include "crypto/vault/json_fields.h"

namespace ostrel::crypto {

namespace {

constexpr const char* kSecretKey = "sk";

template <typename J>
J toJsonAs(const IdentityPayload& payload) {
    J j;
    j["r"] = nameOf(payload.role);
    j["m"] = payload.isMaster;
    j["l"] = payload.label;
    j["c"] = payload.createdAt;
    typename J::string_t secret;
    // For SecureJson the base64 is appended straight into the document's own string type, so the
    // key's text does not pass through an ordinary std::string.
    if constexpr (std::is_same_v<J, SecureJson>) {
        appendBase64(secret, payload.secretKey.bytes());
    } else {
        secret = toBase64(payload.secretKey.bytes());
    }
    // Moved, not copied, so no second text of the key is made here.
    j[kSecretKey] = std::move(secret);
    if (!payload.icon.empty()) j["i"] = payload.icon;
    return j;
}

template <typename J>
IdentityPayload fromJsonOf(const J& j) {
    const auto role = json::textOrAbsent(j, "r");
    const J* master = json::find(j, "m");
    const auto label = json::textOrAbsent(j, "l");
    const auto created = json::intOrAbsent(j, "c");
    const J* secret = json::find(j, kSecretKey);
    // The type checks must precede the get and get_ref calls below, which would throw the JSON
    // library's type_error instead of MalformedRecordError.
    if (!role || master == nullptr || !master->is_boolean() || !label || !created || secret == nullptr ||
        !secret->is_string()) {
        throw MalformedRecordError("malformed identity payload");
    }
    IdentityPayload payload;
    payload.role = fromName<IdentityRole>(*role);
    payload.isMaster = master->template get<bool>();
    payload.label = *label;
    payload.createdAt = *created;
    // Decoded in place: the key's text is never copied out of the document.
    const auto& text = secret->template get_ref<const typename J::string_t&>();
    // take adopts the decoded buffer, so from here on the key is wiped with the payload.
    payload.secretKey = SecureBytes::take(fromBase64(std::string_view(text.data(), text.size())));
    payload.icon = json::textOrAbsent(j, "i").value_or("");
    return payload;
}

}  // namespace

nlohmann::ordered_json IdentityPayload::toJson() const { return toJsonAs<nlohmann::ordered_json>(*this); }

SecureJson IdentityPayload::toSecureJson() const { return toJsonAs<SecureJson>(*this); }

IdentityPayload IdentityPayload::fromJson(const nlohmann::ordered_json& json) { return fromJsonOf(json); }

IdentityPayload IdentityPayload::fromJson(const SecureJson& json) { return fromJsonOf(json); }

// Copies field by field because SecureBytes has no copy constructor; a field added to the struct
// must be added here too, or clones silently carry its default.
IdentityPayload IdentityPayload::clone() const {
    IdentityPayload copy;
    copy.role = role;
    copy.isMaster = isMaster;
    copy.label = label;
    copy.createdAt = createdAt;
    copy.secretKey = secretKey.clone();
    copy.icon = icon;
    return copy;
}

}  // namespace ostrel::crypto
