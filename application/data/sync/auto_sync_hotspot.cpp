/*
 * Turns sightings of paired devices into a shared hotspot and leaves the syncing over it to the
 * LAN. start() listens for sightings and starts the beacon; onBeacon() filters them and passes the
 * rest to bringUpFor(), while scheduleProactiveHost() leads to hosting without a sighting. Both
 * routes end in AutoSyncLan::restartAndPass(). They share m_hosting, which keeps the proactive
 * route from hosting again and tells stop() whether there is hosting to end.
 */
#include "application/data/sync/auto_sync_hotspot.h"

#include <utility>

#include <QPointer>

#include "application/core/async/detach.h"
#include "application/core/log_categories.h"
#include "common/current_failure.h"

namespace ostrel {

AutoSyncHotspot::~AutoSyncHotspot() { QObject::disconnect(m_beaconConnection); }

QCoro::Task<void> AutoSyncHotspot::start() {
    SyncProximity* proximity = m_ctx.in.proximity;
    if (!proximity) co_return;
    // Connected before the beacon starts, so that a sighting during the await is not missed.
    m_beaconConnection = QObject::connect(proximity, &SyncProximity::sighted, &m_ctx.owner,
                                          [this](const ProximitySighting& sighting) { onBeacon(sighting); });
    QCoro::Task<void> advertising = proximity->start(m_ctx.in.ownFingerprint);
    co_await std::move(advertising);
    m_up = true;
}

QCoro::Task<void> AutoSyncHotspot::stop() {
    m_proactiveTimer.reset();
    QObject::disconnect(m_beaconConnection);
    m_bringUps.clear();
    SyncProximity* proximity = m_ctx.in.proximity;
    if (!proximity || !m_up) co_return;
    // Cleared before the first await, so that a second stop() arriving meanwhile returns early.
    m_up = false;
    try {
        if (m_hosting) {
            m_hosting = false;
            QCoro::Task<void> unhosting = proximity->stopHosting();
            co_await std::move(unhosting);
        }
        QCoro::Task<void> stopping = proximity->stop();
        co_await std::move(stopping);
    } catch (...) {
        qCWarning(lcSync, "stopping sync by proximity failed: %s", currentFailure().c_str());
    }
}

void AutoSyncHotspot::onBeacon(const ProximitySighting& sighting) {
    if (!m_ctx.running || sighting.carriesCredentials || sighting.fingerprint == m_ctx.in.ownFingerprint) return;
    // Any nearby device can advertise a beacon: only a paired one may make this device
    // raise or join a hotspot.
    if (!m_ctx.in.pairedFingerprints.contains(sighting.fingerprint)) return;
    // A device with a Wi-Fi session needs no hotspot, and one in m_bringUps already has a bring-up
    // running.
    if (m_sessions.authenticatedWifi().contains(sighting.fingerprint) || m_bringUps.contains(sighting.fingerprint)) {
        return;
    }
    detach(&m_ctx.owner, bringUpFor(sighting));
}

QCoro::Task<void> AutoSyncHotspot::bringUpFor(ProximitySighting sighting) {
    SyncProximity* proximity = m_ctx.in.proximity;
    if (!proximity) co_return;
    QPointer<QObject> self(&m_ctx.owner);
    // A QCoro task runs to its first suspension when called, so the mark is set before onBeacon()
    // returns and the next sighting sees it.
    m_bringUps.insert(sighting.fingerprint);
    try {
        QCoro::Task<HotspotRole> bringing = proximity->bringUp(sighting);
        const HotspotRole role = co_await std::move(bringing);
        // Hosting and joining both change the network, so either restarts the LAN; only hosting
        // has to be undone in stop().
        if (self && m_ctx.running && role != HotspotRole::failed) {
            if (role == HotspotRole::host) m_hosting = true;
            QCoro::Task<void> again = m_lan.restartAndPass();
            co_await std::move(again);
        }
    } catch (...) {
        qCWarning(lcSync, "bringing up the hotspot for a device nearby failed: %s",
                  currentFailure().c_str());
    }
    // Erased after a failure as well, so that a later sighting can try again.
    if (self) m_bringUps.erase(sighting.fingerprint);
}

void AutoSyncHotspot::scheduleProactiveHost() {
    // Assigning replaces the timer of an earlier call, so at most one is held.
    m_proactiveTimer = m_ctx.in.timers->once(kProactiveHostDelay, [this] {
        if (m_ctx.running && m_sessions.authenticatedWifi().empty() && !m_hosting) {
            detach(&m_ctx.owner, proactivelyHost());
        }
    });
}

QCoro::Task<void> AutoSyncHotspot::proactivelyHost() {
    SyncProximity* proximity = m_ctx.in.proximity;
    if (!proximity || !m_up || m_hosting || !m_sessions.authenticatedWifi().empty()) co_return;
    QPointer<QObject> self(&m_ctx.owner);
    try {
        QCoro::Task<bool> asking = proximity->canHost();
        const bool can = co_await std::move(asking);
        // The owner is tested first: m_ctx.running refers to the engine's own flag and must not be
        // read once the engine is gone.
        if (!self || !can || !m_ctx.running) co_return;
        QCoro::Task<HotspotRole> hosting = proximity->host();
        const HotspotRole role = co_await std::move(hosting);
        if (!self || role != HotspotRole::host || !m_ctx.running) co_return;
        m_hosting = true;
        QCoro::Task<void> again = m_lan.restartAndPass();
        co_await std::move(again);
    } catch (...) {
        qCWarning(lcSync, "hosting a hotspot for devices nearby failed: %s",
                  currentFailure().c_str());
    }
}

}  // namespace ostrel
