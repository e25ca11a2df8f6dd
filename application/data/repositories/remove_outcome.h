#pragma once

#include <string>

namespace ostrel {

// What removing an unlock method by its typed code did. The order is fixed.
enum class RemoveOutcome {
    // The method was deleted.
    removed,
    // No method of this profile, list and input form opens with the code.
    notFound,
    // The code opens the method the current session was unlocked with; nothing changed.
    signedInWith,
    // It is the profile's last ordinary password; nothing changed.
    lastAccessPassword,
};

// "RemoveOutcome." followed by the value's name.
std::string toString(RemoveOutcome outcome);

}  // namespace ostrel
