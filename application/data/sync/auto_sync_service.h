#pragma once

#ifndef Q_MOC_RUN
#include <qcoro/qcorotask.h>
#endif
#include <QObject>

#include "application/data/sync/auto_sync_ble.h"
#include "application/data/sync/auto_sync_context.h"
#include "application/data/sync/auto_sync_hotspot.h"
#include "application/data/sync/auto_sync_lan.h"
#include "application/data/sync/auto_sync_reporter.h"
#include "application/data/sync/auto_sync_rounds.h"
#include "application/data/sync/auto_sync_sessions.h"

namespace ostrel {

// Keeps this device's vault converged with every reachable paired device while the vault
// is open: it keeps the ways peers are reached up (the LAN rendezvous, the Bluetooth LE
// purpose "sync", the proximity beacon and hotspot), wraps every channel in a sync
// session, decides whom to dial and when, polls on a 20 s tick and on every local change,
// and reports an overall and a per-peer status. The sessions run the protocol; the engine
// only asks them for rounds and reads their flags.
//
// The engine brings its parts up and down together and runs the passes that need them
// all; callers reach a part for what only that part does. It is the top of the engine:
// it makes each part with the lower parts it calls and the hooks through which that part
// tells the engine what happened (see AutoSyncContext for the direction).
//
// One instance runs once: start, then stop. Everything happens on the event loop.
class AutoSyncService final : public QObject {
    Q_OBJECT
public:
    using Inputs = AutoSyncInputs;

    explicit AutoSyncService(Inputs inputs, QObject* parent = nullptr);
    ~AutoSyncService() override;

    // Brings every way up, each on its own: one that fails leaves the others running.
    QCoro::Task<void> start();
    QCoro::Task<void> stop();
    // Dials the LAN peers that need it and runs a round with every session.
    QCoro::Task<void> syncNow();
    // Makes sure every way is up (forced: drops the sessions that never authenticated and
    // restarts the LAN first, then offers a hotspot), and runs a pass.
    QCoro::Task<void> wake(bool force = false);

    bool isRunning() const { return m_running; }
    // Whether the device secret is still held (it goes on stop).
    bool holdsSecret() const { return !m_secret.destroyed() && m_secret.size() > 0; }

    AutoSyncSessions& sessions() { return m_sessions; }
    AutoSyncReporter& reporter() { return m_reporter; }
    AutoSyncLan& lan() { return m_lan; }
    AutoSyncBle& ble() { return m_ble; }

private:
    Inputs m_in;
    crypto::SecureBytes m_secret;
    bool m_running = false;
    bool m_started = false;
    AutoSyncContext m_context;
    // Declared in the order they are made; each is unmade before the ones above it.
    AutoSyncReporter m_reporter;
    AutoSyncSessions m_sessions;
    AutoSyncRounds m_rounds;
    AutoSyncLan m_lan;
    AutoSyncBle m_ble;
    AutoSyncHotspot m_hotspot;
};

}  // namespace ostrel
