#pragma once

#include <optional>
#include <string>
#include <vector>

#include "application/data/repositories/profile_credentials.h"
#include "application/data/repositories/remove_outcome.h"
#include "crypto/vault/vault_enums.h"

namespace ostrel {

// The words and the method kind of one input form.
struct InputForm {
    std::string form;  // "password", "pin" or "pattern"
    crypto::MethodKind kind = crypto::MethodKind::password;
    std::string noun;   // "password", "PIN", "pattern"
    std::string title;  // "Passwords", "PINs", "Patterns"
    std::string label;  // of an ordinary method: "Password", "PIN", "Pattern"
};

// The form of that name; any other text is treated as "password".
InputForm inputFormOf(const std::string& form);

// The forms the access screen offers a row for, in order.
inline const std::vector<std::string> kAccessRowForms{"password", "pin"};

// What a new duress code of the own profile does when typed at unlock.
enum class DuressMode { decoy, deleteAll };

// The entries a section lists: DURESS holds the delete-all codes, ACCESS everything else
// (decoy codes included).
bool inSection(const CredEntry& entry, bool duressSection);
// How many entries of that section have that input form.
int methodCount(const ProfileCredentials& profile, bool duressSection, const std::string& form);
// Whether the row offers removal: at least one entry, and two in the ACCESS password row
// (its last password cannot be removed from here).
bool offersRemove(int count, bool duressSection, const std::string& form);

// The repository operation that adds a code, and the label written with it.
enum class AddOperation {
    // The own profile's ordinary method.
    addUnlockMethod,
    // Another profile's ordinary method (through the master).
    addMethodTo,
    // The own profile's delete-all code.
    addDeleteAllCredential,
    // The own profile's decoy code, with generated content.
    addDecoyCredential,
    // Another profile's delete-all code (through the master).
    addDuressMethodTo,
};
struct AddPlan {
    AddOperation operation = AddOperation::addUnlockMethod;
    std::string label;
    bool operator==(const AddPlan&) const = default;
};
// The operation for a code added in that section of an own or other profile; `mode` is
// the user's choice for a duress code of the own profile (none elsewhere).
AddPlan planAdd(bool duressSection, bool own, std::optional<DuressMode> mode, const std::string& profileName,
                const InputForm& form);

// The text shown after a removal by typed code.
std::string removeMessage(RemoveOutcome outcome, const std::string& noun);

// The profiles in the order the screen shows them: the own ones first (in a master
// session the master's profile; in a profile session every listed one), then the rest,
// each group in the repository's order. The flag says whether each is own.
std::vector<std::pair<ProfileCredentials, bool>> orderProfiles(const std::vector<ProfileCredentials>& profiles,
                                                               bool masterSession);

// "<n> unlock methods", the same words for one.
std::string methodsSubtitle(const ProfileCredentials& profile);

}  // namespace ostrel
