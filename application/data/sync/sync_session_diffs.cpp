#include "application/data/sync/sync_session_diffs.h"

#include <exception>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include <qcoro/qcorofuture.h>

#include "application/core/async/worker_pool.h"
#include "application/data/repositories/vault_repository.h"
#include "application/data/sync/device_sync.h"
#include "application/data/sync/diff_codec.h"

namespace ostrel {

QCoro::Task<void> SyncSessionDiffs::send(std::string type, VaultSnapshot diff) {
    // Encoded and packed on the worker pool, each batch a job of its own, and handed to the
    // channel in order as each is ready: a whole vault's diff held the loop for a second
    // here, and the first batch left only once the last was packed.
    const std::shared_ptr<bool> alive = m_ctx.alive;
    std::vector<QCoro::Task<Bytes>> packing;
    for (VaultSnapshot& part : DeviceSync::batches(std::move(diff), m_ctx.options.batchBytes)) {
        packing.push_back(runOffThread(
            [part = std::make_shared<const VaultSnapshot>(std::move(part))] { return diff_codec::pack(part->toBytes()); }));
    }
    for (QCoro::Task<Bytes>& batch : packing) {
        Bytes body = co_await std::move(batch);
        if (!*alive) co_return;
        m_wire.queue(type, std::move(body));
    }
}

QCoro::Task<bool> SyncSessionDiffs::apply(const Bytes& body, bool& more) {
    const std::shared_ptr<bool> alive = m_ctx.alive;
    SyncApplyResult result;
    std::size_t nodes = 0;
    // Unpacked and decoded on the worker pool (a batch of a whole vault's diff held the loop
    // for a fifth of a second, and the next batches waited in the socket meanwhile); applied
    // here, in one transaction.
    struct Decoded {
        std::shared_ptr<VaultSnapshot> snapshot;
        std::string error;
    };
    QCoro::Task<Decoded> decoding = runOffThread([body]() -> Decoded {
        try {
            return {std::make_shared<VaultSnapshot>(VaultSnapshot::fromBytes(diff_codec::unpack(body), true)), {}};
        } catch (const std::exception& error) {
            return {nullptr, error.what()};
        }
    });
    const Decoded decoded = co_await std::move(decoding);
    if (!*alive) co_return false;
    // A diff without the header carries none of its changes: this device's own stands in.
    if (decoded.snapshot && !decoded.snapshot->withHeader) {
        if (const std::optional<crypto::VaultHeader> own = m_ctx.repository.header()) {
            decoded.snapshot->header = *own;
            decoded.snapshot->withHeader = true;
        }
    }
    const SyncSessionCallbacks& callbacks = m_ctx.callbacks;
    try {
        if (!decoded.snapshot) throw std::runtime_error(decoded.error);
        const VaultSnapshot& snapshot = *decoded.snapshot;
        more = snapshot.more;
        nodes = snapshot.nodes.size();
        result = m_ctx.deviceSync.apply(snapshot);
    } catch (const std::exception& error) {
        if (callbacks.onFailure) callbacks.onFailure(std::string("a peer's diff was refused: ") + error.what());
        co_return false;
    }
    // Read on the loop, computed on the pool, written in one transaction only if nothing
    // was written meanwhile (else merged again from the rows as they now stand).
    QCoro::Task<VaultRepository::MergeResult> merging = m_ctx.repository.merge().mergeNodesAsync(
        m_ctx.vaultSession, result.conflictingNodes, result.conflictingGrants);
    const VaultRepository::MergeResult mergeResult = co_await std::move(merging);
    if (!*alive) co_return false;
    const int merged = mergeResult.written;
    // The peer keeps its version of these nodes until the clocks agree: every later round
    // meets it again, so the link shows why it never gets in sync, until a diff merges
    // without one held (its clock, or this one, was set right).
    if (!result.conflictingNodes.empty()) m_peerClockAhead = !mergeResult.clockAhead.empty();
    const int grants = m_ctx.repository.merge().resolveGrantConflicts(m_ctx.vaultSession, result.conflictingGrants);
    if ((nodes > 0 || merged > 0 || grants > 0 || result.membershipChanged) && callbacks.onApplied) {
        callbacks.onApplied();
    }
    co_return true;
}

}  // namespace ostrel
