/*
 * Converts a keyring's identities between a map and JSON text, with no state of its own; encode()
 * writes the shape that decode() looks for, so the two must change together.
 */
#include "application/data/repositories/keyring_codec.h"

#include <nlohmann/json.hpp>

#include "crypto/common/json_reader.h"
#include "crypto/common/secure_json.h"
#include "crypto/primitives/crypto_errors.h"

namespace ostrel::keyring_codec {


std::map<std::string, crypto::IdentityPayload> decode(std::optional<std::string_view> text) {
    std::map<std::string, crypto::IdentityPayload> identities;
    if (!text || text->empty()) return identities;
    // The keyring holds every profile's private keys: read it with the depth cap, into
    // memory that is zeroed when the document goes.
    const auto json = crypto::parseJson<crypto::SecureJson>(*text);
    if (!json.is_object()) return identities;
    const auto keyring = json.find("keyring");
    if (keyring == json.end() || !keyring->is_object()) return identities;
    for (const auto& [id, payload] : keyring->items()) {
        // One bad entry fails the whole decode instead of being skipped: a caller that encoded a
        // partial map again would lose that identity.
        if (!payload.is_object()) throw crypto::MalformedRecordError("malformed identity payload");
        identities.emplace(id, crypto::IdentityPayload::fromJson(payload));
    }
    return identities;
}

crypto::SecureString encode(const std::map<std::string, crypto::IdentityPayload>& keyring) {
    crypto::SecureJson entries = crypto::SecureJson::object();
    for (const auto& [id, payload] : keyring) entries[crypto::SecureString(id.data(), id.size())] = payload.toSecureJson();
    crypto::SecureJson object = crypto::SecureJson::object();
    object["keyring"] = std::move(entries);
    // An empty map gives {"keyring":{}}, which decode() reads back as no identities.
    return object.dump();
}

}  // namespace ostrel::keyring_codec
