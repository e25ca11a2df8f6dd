/*
 * Builds status snapshots from the sessions as they stand at the moment of the call and hands them
 * to the engine's callbacks. Its own state is the syncing flag and the time of the last completed
 * group, which beginRounds() and endRounds() update before they report.
 */
#include "application/data/sync/auto_sync_reporter.h"

namespace ostrel {

SyncEngineStatus AutoSyncReporter::status() const {
    SyncEngineStatus status;
    status.connected = m_sessions.connected();
    status.lastSyncedMs = m_lastSynced;
    status.syncing = m_syncing;
    if (!m_sessions.authenticatedWifi().empty()) {
        status.transport = SyncTransportKind::wifi;
    } else if (!m_sessions.authenticatedBle().empty()) {
        status.transport = SyncTransportKind::bluetooth;
    }
    return status;
}

PeerLinkMap AutoSyncReporter::peerStatus() const {
    PeerLinkMap map;
    const auto linkOf = [this](const AutoSyncEntryPtr& entry, SyncTransportKind transport) {
        // A running file transfer makes the peer count as syncing and not in sync, whatever the
        // session says.
        const bool transferring = entry->mediaActive;
        return PeerLinkStatus{entry->session->inSync() && !transferring, m_syncing || transferring, transport,
                              transferring, entry->session->peerClockAhead(), entry->session->ownClockOff()};
    };
    for (const auto& [fingerprint, entry] : m_sessions.authenticatedWifi()) {
        map[fingerprint] = linkOf(entry, SyncTransportKind::wifi);
    }
    // Wi-Fi wins: with A on both links and B on Bluetooth alone, A is shown as wifi and B as
    // bluetooth.
    for (const auto& [fingerprint, entry] : m_sessions.authenticatedBle()) {
        if (!map.contains(fingerprint)) map[fingerprint] = linkOf(entry, SyncTransportKind::bluetooth);
    }
    return map;
}

void AutoSyncReporter::report() {
    if (m_ctx.in.onStatus) m_ctx.in.onStatus(status());
    if (m_ctx.in.onPeerStatus) m_ctx.in.onPeerStatus(peerStatus());
}

void AutoSyncReporter::beginRounds() {
    m_syncing = true;
    report();
}

void AutoSyncReporter::endRounds(bool allCompleted) {
    // A group with a failed round keeps the earlier time.
    if (allCompleted) m_lastSynced = m_ctx.in.nowMs();
    m_syncing = false;
    report();
}

}  // namespace ostrel
