/*
 * Turns random bytes from the caller's backend into hex identifiers.
 */
#include "crypto/model/ids.h"

#include "crypto/primitives/crypto_backend.h"

namespace ostrel::crypto {

std::string Ids::generate(CryptoBackend& backend) { return toHex(backend.randomBytes(16)); }

}  // namespace ostrel::crypto
