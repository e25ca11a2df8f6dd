#pragma once

#include <chrono>
#include <memory>
#include <set>
#include <string>

#include <QMetaObject>
#ifndef Q_MOC_RUN
#include <qcoro/qcorotask.h>
#endif

#include "application/data/sync/auto_sync_context.h"
#include "application/data/sync/auto_sync_lan.h"
#include "application/data/sync/auto_sync_sessions.h"

namespace ostrel {

// The sync engine's way by proximity: this device's beacon, and the Wi-Fi hotspot raised
// or joined for a paired device seen nearby (or hosted on a forced wake when no LAN
// session stands), after which the LAN restarts over it.
//
// Calls down into the LAN (to restart it over a new hotspot) and reads the sessions; no
// part calls it but the engine.
class AutoSyncHotspot {
public:
    static constexpr auto kProactiveHostDelay = std::chrono::seconds(4);

    AutoSyncHotspot(const AutoSyncContext& context, const AutoSyncSessions& sessions, AutoSyncLan& lan)
        : m_ctx(context), m_sessions(sessions), m_lan(lan) {}
    ~AutoSyncHotspot();

    QCoro::Task<void> start();
    // Stops hosting and the beacon.
    QCoro::Task<void> stop();
    // Hosts a hotspot a little later, unless a LAN session stands by then.
    void scheduleProactiveHost();

private:
    void onBeacon(const ProximitySighting& sighting);
    QCoro::Task<void> bringUpFor(ProximitySighting sighting);
    QCoro::Task<void> proactivelyHost();

    AutoSyncContext m_ctx;
    const AutoSyncSessions& m_sessions;
    AutoSyncLan& m_lan;
    bool m_up = false;
    QMetaObject::Connection m_beaconConnection;
    bool m_hosting = false;
    std::set<std::string> m_bringUps;
    std::unique_ptr<Timer> m_proactiveTimer;
};

}  // namespace ostrel
