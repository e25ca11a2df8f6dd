#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#ifndef Q_MOC_RUN
#include <qcoro/qcorotask.h>
#endif

#include "application/data/sync/device_sync.h"
#include "application/data/sync/sync_session_context.h"
#include "application/data/sync/sync_session_wire.h"
#include "application/data/sync/vault_snapshot.h"
#include "common/completer.h"

class QThreadPool;

namespace ostrel {

// The diffs of a sync session's rounds: this side's sent in batches, the peer's applied
// and merged into the vault. Packing and unpacking run on the worker pool; rows are
// written on the loop, in one transaction.
//
// Calls down into the wire only.
class SyncSessionDiffs {
public:
    SyncSessionDiffs(const SyncSessionContext& context, SyncSessionWire& wire) : m_ctx(context), m_wire(wire) {
        m_lastApplied.complete(true);
    }

    // Queues the diff under that message type, batch after batch, each as soon as it is packed.
    QCoro::Task<void> send(std::string type, VaultSnapshot diff);
    // As send, the diff's rows read first: off the loop when they are many, and the first
    // batch packed ahead of the others, so that it leaves (and the peer starts writing it)
    // while they are packed.
    QCoro::Task<void> send(std::string type, DeviceSync::PlannedDiff diff);
    // Applies and merges one batch of the peer's: it is unpacked on the pool at once,
    // beside the one being applied, and applied after those received before it; then
    // `then(applied, more)` runs, `more` telling whether further batches follow. Completes
    // once the batch is queued, which waits while kUnpackedAhead are: a peer that sends
    // faster than this side writes waits in its socket.
    QCoro::Task<void> receive(Bytes body, std::function<void(bool applied, bool more)> then);
    // Completes once every batch received so far is applied: what comes after them in
    // the peer's order is handled after them.
    QCoro::Task<void> settled();

    // A merge skipped a version of the peer's stamped past what this device's clock
    // accepts (its clock runs fast, or a stamp is broken).
    bool peerClockAhead() const { return m_peerClockAhead; }

    static constexpr int kUnpackedAhead = 2;
    // Rows both sides changed wait to be merged until the last batch is in, or this many.
    static constexpr std::size_t kHeldConflicts = 1000;

private:
    struct Decoded {
        std::shared_ptr<VaultSnapshot> snapshot;
        std::string error;
    };
    static QCoro::Task<Decoded> decode(Bytes body, QThreadPool* pool);
    QCoro::Task<bool> applyDecoded(Decoded decoded, bool& more);
    QCoro::Task<void> applyInTurn(QCoro::Task<Decoded> decoding, Completer<bool> previous, Completer<bool> mine,
                                  std::function<void(bool, bool)> then);

    SyncSessionContext m_ctx;
    SyncSessionWire& m_wire;
    bool m_peerClockAhead = false;
    // The last batch received (complete once it is applied), how many wait, and what
    // completes whenever one of them was applied.
    Completer<bool> m_lastApplied;
    int m_queued = 0;
    Completer<bool> m_progress;
    std::vector<crypto::NodeRecord> m_heldNodes;
    std::vector<crypto::GrantRecord> m_heldGrants;
    // Grants were written and their opening started since the last merge.
    bool m_warmed = false;
    // A batch of the diff under way was large, or said more follow: the rest of it is
    // unpacked at the loop's priority too.
    bool m_largeDiff = false;
    // Rows of a batch written in the next turn, set from how long the last turn's took.
    std::size_t m_pieceRows = 0;
};

}  // namespace ostrel
