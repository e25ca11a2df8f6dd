#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "crypto/vault/grant_record.h"

namespace ostrel {

class VaultDao;

// Grant rows carry a wall-clock updated_at, and a peer keeps the row with the larger one.
// A grant that replaces others (a move, a re-key, a new share) must therefore take a time
// strictly above each of them, or it would lose to them on every peer.
namespace grant_stamps {

// A grant's updated_at (wall ms) strictly above every grant it replaces.
std::int64_t above(std::int64_t wallNow, const std::vector<crypto::GrantRecord>& replaced);
// The time for a new grant of the node to the credential: above the one it replaces.
std::int64_t forCredential(VaultDao& dao, std::int64_t wallNow, const std::string& credentialId,
                           const std::string& nodeId);

}  // namespace grant_stamps

}  // namespace ostrel
