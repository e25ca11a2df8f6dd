/*
 * Words the refusal of a code already in use, naming the profile only if asked to and known.
 */
#include "application/data/repositories/credential_conflict.h"

namespace ostrel {

std::string CredentialConflict::describe(bool reveal, const std::string& noun) const {
    if (reveal && profileName) return "This " + noun + " is used by " + *profileName + ". Please chose another " + noun;
    return "This " + noun + " can not be set. Please chose another " + noun;
}

}  // namespace ostrel
