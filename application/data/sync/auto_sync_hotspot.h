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

namespace ostrel {

// The sync engine's way by proximity: this device's beacon, and the Wi-Fi hotspot raised
// or joined for a paired device seen nearby (or hosted on a forced wake when no LAN
// session stands), after which the LAN restarts over it.
class AutoSyncHotspot {
public:
    static constexpr auto kProactiveHostDelay = std::chrono::seconds(4);

    explicit AutoSyncHotspot(const AutoSyncContext& context) : m_ctx(context) {}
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
    bool m_up = false;
    QMetaObject::Connection m_beaconConnection;
    bool m_hosting = false;
    std::set<std::string> m_bringUps;
    std::unique_ptr<SyncTimers::Handle> m_proactiveTimer;
};

}  // namespace ostrel
