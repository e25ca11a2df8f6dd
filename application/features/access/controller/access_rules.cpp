/*
 * Decides, without any state or I/O, what the access screen shows and which repository operation a
 * new code needs. The section, the input form and whether the profile is the session's own drive
 * these choices. The screen uses the counts, words and messages, and the controller uses the plan
 * and the profile order.
 */
#include "application/features/access/controller/access_rules.h"

#include <algorithm>

namespace ostrel {

namespace {

constexpr const char* kMiddleDot = " \u00B7 ";

}  // namespace

InputForm inputFormOf(const std::string& form) {
    if (form == "pin") return {"pin", crypto::MethodKind::pin, "PIN", "PINs", "PIN"};
    if (form == "pattern") return {"pattern", crypto::MethodKind::pattern, "pattern", "Patterns", "Pattern"};
    return {"password", crypto::MethodKind::password, "password", "Passwords", "Password"};
}

// Comparing the two flags puts each entry in exactly one section.
bool inSection(const CredEntry& entry, bool duressSection) {
    return (entry.kind == CredEntry::kKindDuress) == duressSection;
}

int methodCount(const ProfileCredentials& profile, bool duressSection, const std::string& form) {
    return static_cast<int>(std::count_if(profile.entries.begin(), profile.entries.end(), [&](const CredEntry& entry) {
        return inSection(entry, duressSection) && entry.inputForm() == form;
    }));
}

// With one entry left, the ACCESS password row needs 2 and offers no removal, while a PIN row or a
// DURESS password row needs 1 and does.
bool offersRemove(int count, bool duressSection, const std::string& form) {
    return count >= (!duressSection && form == "password" ? 2 : 1);
}

// For a profile "Work" and the PIN form, a duress label reads "Work · delete-all PIN" or "Work ·
// decoy PIN". An own duress code with no mode becomes a delete-all code, because an empty optional
// never equals `decoy`.
AddPlan planAdd(bool duressSection, bool own, std::optional<DuressMode> mode, const std::string& profileName,
                const InputForm& form) {
    if (!duressSection) return {own ? AddOperation::addUnlockMethod : AddOperation::addMethodTo, form.label};
    const std::string deleteAll = profileName + kMiddleDot + "delete-all " + form.noun;
    if (!own) return {AddOperation::addDuressMethodTo, deleteAll};
    if (mode == DuressMode::decoy) return {AddOperation::addDecoyCredential, profileName + kMiddleDot + "decoy " + form.noun};
    return {AddOperation::addDeleteAllCredential, deleteAll};
}

std::string removeMessage(RemoveOutcome outcome, const std::string& noun) {
    switch (outcome) {
        case RemoveOutcome::removed: return "Removed.";
        case RemoveOutcome::notFound: return "No such " + noun + " in this list \u2014 nothing was removed.";
        case RemoveOutcome::signedInWith: return "You can't remove the " + noun + " you are signed in with.";
        case RemoveOutcome::lastAccessPassword: return "This is the last password \u2014 add another first.";
    }
    // Reached only by a value outside the enum; the text is then empty.
    return {};
}

// In a master session the list A, master, B becomes master (own), A, B. In a profile session the
// first pass takes every profile and the second adds none.
std::vector<std::pair<ProfileCredentials, bool>> orderProfiles(const std::vector<ProfileCredentials>& profiles,
                                                               bool masterSession) {
    std::vector<std::pair<ProfileCredentials, bool>> ordered;
    for (const ProfileCredentials& profile : profiles)
        if (!masterSession || profile.profile.isMaster) ordered.emplace_back(profile, true);
    for (const ProfileCredentials& profile : profiles)
        if (masterSession && !profile.profile.isMaster) ordered.emplace_back(profile, false);
    return ordered;
}

std::string methodsSubtitle(const ProfileCredentials& profile) {
    return std::to_string(profile.entries.size()) + " unlock methods";
}

}  // namespace ostrel
