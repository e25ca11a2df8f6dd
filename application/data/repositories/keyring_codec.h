#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "crypto/common/zeroing_allocator.h"
#include "crypto/vault/identity_payload.h"

namespace ostrel::keyring_codec {

// The master keyring's text: {"keyring": {identity id: identity payload}}, kept inside
// the payload of the keyring node. Decoding an absent, empty or differently shaped text
// gives no identities; an entry that is not an object throws MalformedRecordError.
std::map<std::string, crypto::IdentityPayload> decode(std::optional<std::string_view> text);
// The text is written in memory that is zeroed when freed, like every copy of it after.
crypto::SecureString encode(const std::map<std::string, crypto::IdentityPayload>& keyring);

}  // namespace ostrel::keyring_codec
