#pragma once

#include <string_view>

#include "crypto/vault/unlock_method.h"

namespace ostrel {

// The kind of unlock method a code entered through the given input form makes: "pin",
// "pattern" and "biometric" name their own kinds; any other form is a password.
inline crypto::MethodKind methodKindForForm(std::string_view form) {
    if (form == "pin") return crypto::MethodKind::pin;
    if (form == "pattern") return crypto::MethodKind::pattern;
    if (form == "biometric") return crypto::MethodKind::biometric;
    return crypto::MethodKind::password;
}

}  // namespace ostrel
