/*
 * Computes the updated_at of a new grant by raising the wall clock past the stored rows it
 * replaces.
 */
#include "application/data/repositories/grant_stamps.h"

#include "application/data/database/vault_dao.h"

namespace ostrel::grant_stamps {

std::int64_t above(std::int64_t wallNow, const std::vector<crypto::GrantRecord>& replaced) {
    std::int64_t stamp = wallNow;
    for (const crypto::GrantRecord& grant : replaced) {
        // With wallNow 100 and rows at 90, 100 and 105 the stamp goes 100, 101, 106; no rows leave
        // wallNow.
        if (grant.updatedAt >= stamp) stamp = grant.updatedAt + 1;
    }
    return stamp;
}

std::int64_t forCredential(VaultDao& dao, std::int64_t wallNow, const std::string& credentialId,
                           const std::string& nodeId) {
    std::vector<crypto::GrantRecord> replaced = dao.readGrantsOn(nodeId);
    std::erase_if(replaced, [&](const crypto::GrantRecord& grant) { return grant.credentialId != credentialId; });
    return above(wallNow, replaced);
}

}  // namespace ostrel::grant_stamps
