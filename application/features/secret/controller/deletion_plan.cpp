/*
 * Keeps the ticks of a delete sheet in two sparse maps keyed by secret id, laid over a fixed set
 * of targets. The setters don't check that an id is among the targets, while canDelete and choices
 * walk the targets alone, so an entry for any other id changes neither result.
 */
#include "application/features/secret/controller/deletion_plan.h"

#include <algorithm>

namespace ostrel {

// Every secret starts at everywhere with no profile ticked, which is how one without an
// entry in either map reads: a select-all's ten thousand entries would cost a frame.
DeletionPlan::DeletionPlan(DeletionTargets targets) : m_targets(std::move(targets)) {}

bool DeletionPlan::everywhere(const std::string& secretId) const {
    auto it = m_everywhere.find(secretId);
    return it == m_everywhere.end() || it->second;
}

bool DeletionPlan::chosen(const std::string& secretId, const std::string& profileId) const {
    auto it = m_chosen.find(secretId);
    return it != m_chosen.end() && it->second.contains(profileId);
}

void DeletionPlan::setEverywhere(const std::string& secretId, bool everywhere) { m_everywhere[secretId] = everywhere; }

void DeletionPlan::setChosen(const std::string& secretId, const std::string& profileId, bool chosen) {
    if (chosen) {
        m_chosen[secretId].insert(profileId);
    } else {
        // Unticking can leave an empty set behind, so an entry in this map does not prove that a
        // profile is ticked.
        m_chosen[secretId].erase(profileId);
    }
}

bool DeletionPlan::canDelete() const {
    if (m_targets.secrets.empty()) return true;
    return std::any_of(m_targets.secrets.begin(), m_targets.secrets.end(), [&](const SecretTarget& s) {
        auto it = m_chosen.find(s.id);
        return everywhere(s.id) || (it != m_chosen.end() && !it->second.empty());
    });
}

DeletionChoices DeletionPlan::choices() const {
    DeletionChoices out;
    for (const SecretTarget& s : m_targets.secrets) {
        auto it = m_chosen.find(s.id);
        // Ticks are passed on even when everywhere is true, so the set has to be read together
        // with that flag.
        out.emplace_back(s.id, DeletionChoice{everywhere(s.id), it == m_chosen.end() ? std::set<std::string>{}
                                                                                      : it->second});
    }
    return out;
}

// Goes by the targets and ignores the ticks; a profile shared by several secrets appears once.
std::set<std::string> DeletionPlan::profilesTouched() const {
    std::set<std::string> ids;
    for (const SecretTarget& s : m_targets.secrets) {
        for (const Profile& p : s.profiles) ids.insert(p.id);
    }
    return ids;
}

}  // namespace ostrel
