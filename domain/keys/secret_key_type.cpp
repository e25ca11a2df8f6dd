/*
 * Builds a key type's short text form from its id alone.
 */
#include "domain/keys/secret_key_type.h"

namespace ostrel::domain {

std::string SecretKeyType::toString() const { return "SecretKeyType(" + std::string(id) + ")"; }

}  // namespace ostrel::domain
