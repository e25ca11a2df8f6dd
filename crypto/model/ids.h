#pragma once

#include <string>

namespace ostrel::crypto {

class CryptoBackend;

// Identifiers of vaults, identities, methods, nodes and media: 16 random bytes as
// 32 lower-case hex digits.
class Ids {
public:
    static std::string generate(CryptoBackend& backend);
};

}  // namespace ostrel::crypto
