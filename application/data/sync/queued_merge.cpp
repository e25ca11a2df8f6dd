/*
 * Forwards a merge to the repository's asynchronous one and returns its result. The two vectors
 * are moved along, while repository and session stay references that must outlive the task.
 */
#include "application/data/sync/queued_merge.h"

namespace ostrel {

QCoro::Task<VaultRepository::MergeResult> mergeOnQueue(
    VaultRepository& repository, const crypto::VaultSession& session,
    std::vector<crypto::NodeRecord> incoming, std::vector<crypto::GrantRecord> incomingGrants) {
    QCoro::Task<VaultRepository::MergeResult> merging =
        repository.mergeNodesAsync(session, std::move(incoming), std::move(incomingGrants));
    VaultRepository::MergeResult result = co_await std::move(merging);
    co_return result;
}

}  // namespace ostrel
