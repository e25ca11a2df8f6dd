#pragma once

#include <vector>

#include <qcoro/qcorotask.h>

#include "application/data/repositories/vault_repository.h"

namespace ostrel {

// Sync's merge of a peer's conflicting nodes, without holding the event loop and without
// losing an edit: the repository's merge in three steps (rows read on the loop; opened,
// merged and sealed on the worker pool; written on the loop in one transaction only when
// nothing was written meanwhile, else started over from the rows as they now stand).
// Returns what the merge wrote and which incoming versions it skipped. SessionClosed when
// the session closes meanwhile.
QCoro::Task<VaultRepository::MergeResult> mergeOnQueue(
    VaultRepository& repository, const crypto::VaultSession& session,
    std::vector<crypto::NodeRecord> incoming, std::vector<crypto::GrantRecord> incomingGrants);

}  // namespace ostrel
