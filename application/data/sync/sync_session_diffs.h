#pragma once

#include <string>

#ifndef Q_MOC_RUN
#include <qcoro/qcorotask.h>
#endif

#include "application/data/sync/sync_session_context.h"
#include "application/data/sync/sync_session_wire.h"
#include "application/data/sync/vault_snapshot.h"

namespace ostrel {

// The diffs of a sync session's rounds: this side's sent in batches, the peer's applied
// and merged into the vault. Packing and unpacking run on the worker pool; rows are
// written on the loop, in one transaction.
//
// Calls down into the wire only.
class SyncSessionDiffs {
public:
    SyncSessionDiffs(const SyncSessionContext& context, SyncSessionWire& wire) : m_ctx(context), m_wire(wire) {}

    // Queues the diff under that message type, batch after batch, each as soon as it is packed.
    QCoro::Task<void> send(std::string type, VaultSnapshot diff);
    // Applies and merges one batch of the peer's: whether it was applied, and in `more`
    // whether further batches follow.
    QCoro::Task<bool> apply(const Bytes& body, bool& more);

    // A merge skipped a version of the peer's stamped past what this device's clock
    // accepts (its clock runs fast, or a stamp is broken).
    bool peerClockAhead() const { return m_peerClockAhead; }

private:
    SyncSessionContext m_ctx;
    SyncSessionWire& m_wire;
    bool m_peerClockAhead = false;
};

}  // namespace ostrel
