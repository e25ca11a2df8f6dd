#pragma once

#include <initializer_list>
#include <string_view>

#include "crypto/primitives/bytes.h"

namespace ostrel::crypto {

// Associated data that binds each AEAD box to what it belongs to:
// "<domain>/<purpose>/<arg>/<arg>..." as UTF-8.
class Aad {
public:
    static Bytes node(std::string_view nodeId);
    static Bytes grant(std::string_view credentialId, std::string_view nodeId);
    static Bytes grantMeta(std::string_view credentialId, std::string_view nodeId);
    static Bytes method(std::string_view methodId);
    static Bytes mediaKey(std::string_view mediaId, std::string_view mimeType);

private:
    static Bytes of(std::initializer_list<std::string_view> parts);
};

}  // namespace ostrel::crypto
