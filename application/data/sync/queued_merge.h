#pragma once

#include <vector>

#include <qcoro/qcorotask.h>

#include "application/data/repositories/vault_repository.h"

namespace ostrel {

// Merges a peer's conflicting nodes without holding the event loop and without losing an
// edit: the rows are read on the loop, opened, merged and sealed on the worker pool, and
// written on the loop only when nothing was written to the database meanwhile (an edit
// saved while the pool worked); otherwise the merge starts over from the rows as they
// now stand. After a few busy attempts it merges on the loop in one go, so merges and
// edits always take turns on the one queue the event loop is. Returns the node rows
// written.
QCoro::Task<int> mergeOnQueue(VaultRepository& repository, crypto::VaultCrypto crypto, OstrelDatabase& database,
                              const crypto::VaultSession& session, std::vector<crypto::NodeRecord> incoming,
                              std::vector<crypto::GrantRecord> incomingGrants);

}  // namespace ostrel
