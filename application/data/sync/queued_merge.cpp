#include "application/data/sync/queued_merge.h"

#include <memory>

#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

namespace ostrel {

namespace {
constexpr int kAttemptsOffLoop = 3;
}

QCoro::Task<int> mergeOnQueue(VaultRepository& repository, crypto::VaultCrypto crypto, OstrelDatabase& database,
                              const crypto::VaultSession& session, std::vector<crypto::NodeRecord> incoming,
                              std::vector<crypto::GrantRecord> incomingGrants) {
    if (incoming.empty()) co_return 0;
    for (int attempt = 0; attempt < kAttemptsOffLoop; ++attempt) {
        const std::int64_t before = database.changeCount();
        auto prepared = std::make_shared<VaultRepository::PreparedMerge>(
            repository.prepareMerge(session, incoming, incomingGrants));
        QFuture<VaultRepository::ComputedMerge> future = QtConcurrent::run([crypto, prepared]() mutable {
            return VaultRepository::computeMerge(crypto, *prepared, nullptr);
        });
        VaultRepository::ComputedMerge computed = co_await future;
        if (database.changeCount() != before) continue;
        const VaultRepository::MergeResult result = repository.applyMerge(session, *prepared, computed);
        co_return result.written;
    }
    const VaultRepository::MergeResult result = repository.mergeNodes(session, incoming, incomingGrants);
    co_return result.written;
}

}  // namespace ostrel
