#pragma once

#include <map>
#include <set>
#include <string>

#include "application/features/vault/controller/tree_edit_types.h"
#include "application/features/vault/controller/tree_query_types.h"

namespace ostrel {

// The choices of the delete sheet: for each secret, everywhere (out of the vault and every
// profile) or only out of the profiles ticked. Every secret starts at everywhere.
class DeletionPlan {
public:
    explicit DeletionPlan(DeletionTargets targets);

    const DeletionTargets& targets() const { return m_targets; }
    bool everywhere(const std::string& secretId) const;
    bool chosen(const std::string& secretId, const std::string& profileId) const;
    void setEverywhere(const std::string& secretId, bool everywhere);
    // Remembered while everywhere is ticked again, but then without effect.
    void setChosen(const std::string& secretId, const std::string& profileId, bool chosen);

    // An empty folder goes as such; otherwise some secret must go somewhere.
    bool canDelete() const;
    DeletionChoices choices() const;
    // The profiles that could open at least one of the secrets.
    std::set<std::string> profilesTouched() const;

private:
    DeletionTargets m_targets;
    std::map<std::string, bool> m_everywhere;
    std::map<std::string, std::set<std::string>> m_chosen;
};

}  // namespace ostrel
