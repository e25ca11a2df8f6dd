#pragma once

#include <map>
#include <optional>
#include <string>

#include "crypto/vault/identity_payload.h"

namespace ostrel::keyring_codec {

// The master keyring's text: {"keyring": {identity id: identity payload}}, kept inside
// the payload of the keyring node. Decoding an absent, empty or differently shaped text
// gives no identities; an entry that is not an object throws MalformedRecordError.
std::map<std::string, crypto::IdentityPayload> decode(const std::optional<std::string>& text);
std::string encode(const std::map<std::string, crypto::IdentityPayload>& keyring);

}  // namespace ostrel::keyring_codec
