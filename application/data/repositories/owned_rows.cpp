/*
 * Splits a deletion in two steps: heldAlone() decides for each node from its grants, and
 * deleteRowsOrGrants() carries the decisions out. The flags match nodes by position, so both calls
 * need the same ids in the same order.
 */
#include "application/data/repositories/owned_rows.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "application/data/database/vault_dao.h"

namespace ostrel::owned_rows {

std::vector<bool> heldAlone(VaultDao& dao, const std::vector<std::string>& nodeIds,
                            const std::vector<std::string>& credentialIds) {
    // The views borrow the caller's strings, which outlive this call.
    const std::unordered_set<std::string_view> own(credentialIds.begin(), credentialIds.end());
    const std::unordered_map<std::string, std::vector<crypto::GrantRecord>> grantsOf = dao.readGrantsByNode(nodeIds);
    std::vector<bool> alone;
    alone.reserve(nodeIds.size());
    for (const std::string& id : nodeIds) {
        const auto grants = grantsOf.find(id);
        alone.push_back(grants == grantsOf.end() ||
                        std::all_of(grants->second.begin(), grants->second.end(),
                                    [&](const crypto::GrantRecord& g) { return own.contains(g.credentialId); }));
    }
    return alone;
}

void deleteRowsOrGrants(VaultDao& dao, const std::vector<std::string>& nodeIds, const std::vector<bool>& whole,
                        const std::vector<std::string>& credentialIds) {
    for (std::size_t i = 0; i < nodeIds.size(); ++i) {
        // The flag is not checked again here, so a grant added since heldAlone() ran would not be
        // noticed.
        if (whole[i]) {
            dao.deleteNode(nodeIds[i]);
        } else {
            for (const std::string& credentialId : credentialIds) dao.deleteGrant(credentialId, nodeIds[i]);
        }
    }
}

}  // namespace ostrel::owned_rows
