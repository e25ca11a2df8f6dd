#include "application/data/repositories/keyring_codec.h"

#include <nlohmann/json.hpp>

#include "crypto/common/json_reader.h"
#include "crypto/common/secure_json.h"
#include "crypto/primitives/crypto_errors.h"

namespace ostrel::keyring_codec {

using Json = nlohmann::ordered_json;

std::map<std::string, crypto::IdentityPayload> decode(const std::optional<std::string>& text) {
    std::map<std::string, crypto::IdentityPayload> identities;
    if (!text || text->empty()) return identities;
    // The keyring holds every profile's private keys: read it with the depth cap, into
    // memory that is zeroed when the document goes.
    const auto json = crypto::parseJson<crypto::SecureJson>(std::string_view(*text));
    if (!json.is_object()) return identities;
    const auto keyring = json.find("keyring");
    if (keyring == json.end() || !keyring->is_object()) return identities;
    for (const auto& [id, payload] : keyring->items()) {
        if (!payload.is_object()) throw crypto::MalformedRecordError("malformed identity payload");
        identities.emplace(id, crypto::IdentityPayload::fromJson(payload));
    }
    return identities;
}

std::string encode(const std::map<std::string, crypto::IdentityPayload>& keyring) {
    Json entries = Json::object();
    for (const auto& [id, payload] : keyring) entries[id] = payload.toJson();
    Json object = Json::object();
    object["keyring"] = std::move(entries);
    return object.dump();
}

}  // namespace ostrel::keyring_codec
