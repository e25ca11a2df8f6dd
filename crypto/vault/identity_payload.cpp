#include "crypto/vault/identity_payload.h"

#include "crypto/primitives/crypto_errors.h"
#include "crypto/common/base64.h"
#include "crypto/vault/json_fields.h"
#include "crypto/common/wipe.h"

namespace ostrel::crypto {

nlohmann::ordered_json IdentityPayload::toJson() const {
    nlohmann::ordered_json j;
    j["r"] = nameOf(role);
    j["m"] = isMaster;
    j["l"] = label;
    j["c"] = createdAt;
    j["sk"] = toBase64(secretKey.bytes());
    if (!icon.empty()) j["i"] = icon;
    return j;
}

IdentityPayload IdentityPayload::fromJson(const nlohmann::ordered_json& j) {
    const auto role = json::optionalText(j, "r");
    const json::Json* master = json::find(j, "m");
    const auto label = json::optionalText(j, "l");
    const auto created = json::optionalInt(j, "c");
    auto secret = json::optionalText(j, "sk");
    if (!role || master == nullptr || !master->is_boolean() || !label || !created || !secret) {
        throw MalformedRecordError("malformed identity payload");
    }
    IdentityPayload payload;
    payload.role = fromName<IdentityRole>(*role);
    payload.isMaster = master->get<bool>();
    payload.label = *label;
    payload.createdAt = *created;
    payload.secretKey = SecureBytes::take(fromBase64(*secret));
    wipe(*secret);
    payload.icon = json::optionalText(j, "i").value_or("");
    return payload;
}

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
