// The ways the sync engine reaches its peers: the LAN rendezvous, the Bluetooth LE
// purpose, the proximity beacon with its hotspot, and the reaction to network changes.
#include <algorithm>

#include <QPointer>

#include "application/core/async/detach.h"
#include "application/core/log_categories.h"
#include "application/data/sync/auto_sync_service.h"
#include "common/current_failure.h"

namespace ostrel {

// ---- LAN ----

QCoro::Task<void> AutoSyncService::lanLock() {
    // A first-come, first-served lock for coroutines: the first caller takes it without waiting,
    // later ones queue a Completer and suspend. It keeps two restarts from interleaving at their
    // awaits.
    if (!m_lanBusy) {
        m_lanBusy = true;
        co_return;
    }
    Completer<bool> turn;
    m_lanWaiters.push_back(turn);
    co_await turn;
}

void AutoSyncService::lanUnlock() {
    // With B and C waiting behind A, A's unlock wakes B and B's wakes C, while m_lanBusy stays
    // true throughout. C finds the queue empty and clears the flag, so no newcomer can slip in
    // between two holders.
    if (m_lanWaiters.empty()) {
        m_lanBusy = false;
        return;
    }
    Completer<bool> next = m_lanWaiters.front();
    // Taken off the queue before it is woken, so the queue is already right if the waiter runs at
    // once.
    m_lanWaiters.pop_front();
    next.complete(true);  // the lock passes straight to the next waiter
}

QCoro::Task<void> AutoSyncService::startLan() {
    // Call with the LAN lock held, as restartLan() and ensurePresence() do. Without a factory, or
    // when it returns null, this device simply has no LAN rendezvous.
    if (!m_in.makeRendezvous) co_return;
    m_rendezvous = m_in.makeRendezvous();
    if (!m_rendezvous) co_return;
    // Connected before start(), so that a channel or peer list announced during the start is not
    // missed.
    m_lanConnections.push_back(connect(m_rendezvous.get(), &link::Rendezvous::incoming, this,
                                       [this](link::MessageChannel* channel) { onInbound(channel); }));
    m_lanConnections.push_back(connect(m_rendezvous.get(), &link::Rendezvous::peersChanged, this,
                                       [this](const std::vector<link::RendezvousPeer>& peers) { onLanPeers(peers); }));
    QCoro::Task<void> starting = m_rendezvous->start();
    co_await std::move(starting);
}

QCoro::Task<void> AutoSyncService::stopLan() {
    // The connections and the rendezvous move into locals before the first await. The members are
    // then already empty for whoever looks meanwhile, and the old rendezvous lives until its stop
    // has finished. Disconnecting first keeps its last signals from reaching the engine.
    std::vector<QMetaObject::Connection> connections;
    connections.swap(m_lanConnections);
    for (QMetaObject::Connection& connection : connections) QObject::disconnect(connection);
    std::unique_ptr<link::Rendezvous> rendezvous = std::move(m_rendezvous);
    if (rendezvous) {
        QPointer<AutoSyncService> self(this);
        QCoro::Task<void> stopping = rendezvous->stop();
        co_await std::move(stopping);
    }
}

QCoro::Task<void> AutoSyncService::restartLan() {
    if (!m_running) co_return;
    QPointer<AutoSyncService> self(this);
    QCoro::Task<void> locking = lanLock();
    co_await std::move(locking);
    if (!self) co_return;
    // Failures are caught and logged here so that control reaches lanUnlock(); a lock left held
    // would block every later restart.
    try {
        QCoro::Task<void> down = stopLan();
        co_await std::move(down);
        // Stopped meanwhile: the LAN stays down.
        if (self && m_running) {
            QCoro::Task<void> up = startLan();
            co_await std::move(up);
        }
    } catch (...) {
        qCWarning(lcSync, "restarting sync over the local network failed: %s",
                  currentFailure().c_str());
    }
    if (self) lanUnlock();
}

QCoro::Task<void> AutoSyncService::ensurePresence() {
    if (!m_running || m_rendezvous) co_return;
    QPointer<AutoSyncService> self(this);
    QCoro::Task<void> locking = lanLock();
    co_await std::move(locking);
    if (!self) co_return;
    try {
        // Asked again under the lock: while this call waited its turn, another holder may have
        // brought the rendezvous up, or the engine may have stopped.
        if (m_running && !m_rendezvous) {
            QCoro::Task<void> up = startLan();
            co_await std::move(up);
        }
    } catch (...) {
        qCWarning(lcSync, "starting sync over the local network failed: %s",
                  currentFailure().c_str());
    }
    if (self) lanUnlock();
}

void AutoSyncService::onLanPeers(const std::vector<link::RendezvousPeer>& peers) {
    // Rebuilt from each listing, so a peer that is no longer listed disappears. Peers without a
    // fingerprint are left out, and of two with the same one the later wins. This happens even
    // when the engine is not running.
    m_lanPeers.clear();
    for (const link::RendezvousPeer& peer : peers) {
        if (peer.fingerprint) m_lanPeers[*peer.fingerprint] = peer;
    }
    if (!m_running) return;
    std::int64_t root = 0;
    try {
        root = m_in.syncRoot();
    } catch (...) {
        // Without a root there is nothing to compare peers with, so this listing starts no dial;
        // the stored peers remain for a later pass.
        return;
    }
    for (const link::RendezvousPeer& peer : peers) maybeDial(peer, root);
}

// ---- Bluetooth LE ----

QCoro::Task<void> AutoSyncService::startBle() {
    if (!m_in.gateway) co_return;
    QPointer<AutoSyncService> self(this);
    QCoro::Task<void> starting = m_in.gateway->start();
    co_await std::move(starting);
    if (!self || !m_running) co_return;
    // The link's account tag is not looked at: the session's authentication decides.
    m_in.gateway->registerHandler(kPurpose, [self](std::unique_ptr<link::MessageChannel> channel) {
        if (self) {
            self->adoptBle(std::move(channel));
        } else {
            link::dropChannel(std::move(channel));
        }
    });
    m_bleRegistered = true;
    m_bleConnection = connect(m_in.gateway, &link::PurposeGateway::peersChanged, this,
                              [this](const std::vector<link::GatewayDevice>& devices) {
                                  // Kept so that kickBle() can try the same devices again without
                                  // waiting for a new signal.
                                  m_lastBlePeers = devices;
                                  detach(this, onBlePeers(devices));
                              });
    detach(this, onBlePeers(m_lastBlePeers));
}

QCoro::Task<void> AutoSyncService::onBlePeers(std::vector<link::GatewayDevice> devices) {
    // Nothing is dialled while a Bluetooth session exists or another attempt is under way.
    // m_bleConnecting covers the time spent awaiting a dial, when a fresh device list can arrive
    // and call this again.
    if (!m_in.gateway || devices.empty() || !m_ble.empty() || m_bleConnecting || !m_running) co_return;
    QPointer<AutoSyncService> self(this);
    m_bleConnecting = true;
    try {
        // Devices are tried one at a time until one yields a channel. If the first of three gives
        // null and the second a channel, the third is not dialled. An exception ends the whole
        // attempt rather than moving on to the next device.
        for (const link::GatewayDevice& device : devices) {
            QCoro::Task<std::unique_ptr<link::MessageChannel>> dialling = m_in.gateway->dial(device, kPurpose);
            std::unique_ptr<link::MessageChannel> channel = co_await std::move(dialling);
            if (!self) {
                link::dropChannel(std::move(channel));
                co_return;
            }
            if (channel) {
                adoptBle(std::move(channel));
                break;
            }
        }
    } catch (...) {
        qCWarning(lcSync, "reaching a device over Bluetooth failed: %s", currentFailure().c_str());
    }
    // Reset after success and failure alike; otherwise no later attempt would get past the guard.
    if (self) m_bleConnecting = false;
}

void AutoSyncService::adoptBle(std::unique_ptr<link::MessageChannel> channel) {
    // The engine may have stopped while the dial was awaited, so a late channel is dropped here
    // instead of becoming a session.
    if (!m_running) {
        link::dropChannel(std::move(channel));
        return;
    }
    EntryPtr entry = newSession(std::move(channel), SyncTransportKind::bluetooth, {});
    m_ble.push_back(entry);
    report();
    // The first round runs detached and its result is ignored, so the caller does not wait for the
    // peer to answer.
    QCoro::Task<bool> first = entry->session->syncNow();
    detach(this, std::move(first), [](bool) {});
    // The entry owns this timer, so a shared pointer in the callback would make the entry keep
    // itself alive.
    std::weak_ptr<Entry> weak = entry;
    entry->deadline = m_in.timers->once(kInboundDeadline, [this, weak] {
        EntryPtr e = weak.lock();
        // Closes the session only if it is still listed and its peer has not authenticated by the
        // deadline. A silent peer would otherwise hold the Bluetooth place and keep onBlePeers()
        // from dialling others.
        if (e && std::find(m_ble.begin(), m_ble.end(), e) != m_ble.end() && !e->session->syncAllowed()) {
            detach(this, closeEntry(e));
        }
    });
}

QCoro::Task<void> AutoSyncService::kickBle() {
    if (!m_in.gateway || !m_ble.empty()) co_return;
    try {
        // The list is passed by value, so a device update during the dialling cannot disturb the
        // loop over it.
        QCoro::Task<void> dialling = onBlePeers(m_lastBlePeers);
        co_await std::move(dialling);
    } catch (...) {
        qCWarning(lcSync, "reaching the devices seen over Bluetooth failed: %s",
                  currentFailure().c_str());
    }
}

// ---- Proximity and hotspot ----

QCoro::Task<void> AutoSyncService::startProximity() {
    if (!m_in.proximity) co_return;
    // Connected before advertising starts, so that a sighting during the start is handled.
    m_beaconConnection = connect(m_in.proximity, &SyncProximity::sighted, this,
                                 [this](const ProximitySighting& sighting) { onProximityBeacon(sighting); });
    QCoro::Task<void> advertising = m_in.proximity->start(m_in.ownFingerprint);
    co_await std::move(advertising);
    m_proximityUp = true;
}

void AutoSyncService::onProximityBeacon(const ProximitySighting& sighting) {
    if (!m_running || sighting.carriesCredentials || sighting.fingerprint == m_in.ownFingerprint) return;
    // Any nearby device can advertise a beacon: only a paired one may make this device
    // raise or join a hotspot.
    if (!m_in.pairedFingerprints.contains(sighting.fingerprint)) return;
    // A peer already reachable over the LAN needs no hotspot. Beacons repeat, and m_bringUps lets
    // one bring-up per peer run at a time; different peers do not block each other.
    if (m_authWifi.contains(sighting.fingerprint) || m_bringUps.contains(sighting.fingerprint)) return;
    detach(this, bringUpHotspotFor(sighting));
}

QCoro::Task<void> AutoSyncService::bringUpHotspotFor(ProximitySighting sighting) {
    if (!m_in.proximity) co_return;
    QPointer<AutoSyncService> self(this);
    // Entered before the first await, so the next beacon from this peer already finds it.
    m_bringUps.insert(sighting.fingerprint);
    try {
        QCoro::Task<HotspotRole> bringing = m_in.proximity->bringUp(sighting);
        const HotspotRole role = co_await std::move(bringing);
        // Hosting and joining both change the network this device is on, so either role restarts
        // the LAN rendezvous there and runs a pass.
        if (self && m_running && role != HotspotRole::failed) {
            if (role == HotspotRole::host) m_hosting = true;
            QCoro::Task<void> again = restartLanAndPass();
            co_await std::move(again);
        }
    } catch (...) {
        qCWarning(lcSync, "bringing up the hotspot for a device nearby failed: %s",
                  currentFailure().c_str());
    }
    // Erased after a failure too, so that a later beacon from this peer can try again.
    if (self) m_bringUps.erase(sighting.fingerprint);
}

void AutoSyncService::scheduleProactiveHost() {
    m_proactiveTimer = m_in.timers->once(kProactiveHostDelay, [this] {
        // The conditions are read when the timer fires, not when it is set: a LAN session that
        // authenticated during the delay makes the hotspot unnecessary.
        if (m_running && m_authWifi.empty() && !m_hosting) detach(this, proactivelyHost());
    });
}

QCoro::Task<void> AutoSyncService::proactivelyHost() {
    // m_proximityUp stays false until startProximity() has finished, so no hotspot is offered
    // before the beacon is up.
    if (!m_in.proximity || !m_proximityUp || m_hosting || !m_authWifi.empty()) co_return;
    QPointer<AutoSyncService> self(this);
    try {
        QCoro::Task<bool> asking = m_in.proximity->canHost();
        const bool can = co_await std::move(asking);
        if (!self || !can || !m_running) co_return;
        QCoro::Task<HotspotRole> hosting = m_in.proximity->host();
        const HotspotRole role = co_await std::move(hosting);
        // Any role other than host means no hotspot was raised here, so the LAN is left as it is.
        if (!self || role != HotspotRole::host || !m_running) co_return;
        m_hosting = true;
        QCoro::Task<void> again = restartLanAndPass();
        co_await std::move(again);
    } catch (...) {
        qCWarning(lcSync, "hosting a hotspot for devices nearby failed: %s",
                  currentFailure().c_str());
    }
}

// ---- Network changes ----

void AutoSyncService::onConnectivity(const std::vector<std::string>& kinds) {
    if (!m_running) return;
    std::vector<std::string> sorted = kinds;
    // Sorting makes the signature independent of the order reported: wifi, ethernet and ethernet,
    // wifi both give "ethernet,wifi". A repeated report of the same kinds then leaves the sessions
    // alone.
    std::sort(sorted.begin(), sorted.end());
    std::string signature;
    for (const std::string& kind : sorted) {
        if (!signature.empty()) signature += ",";
        signature += kind;
    }
    if (m_connectivitySignature == signature) return;
    m_connectivitySignature = signature;
    detach(this, onNetworkChanged());
}

QCoro::Task<void> AutoSyncService::onNetworkChanged() {
    QPointer<AutoSyncService> self(this);
    // Old sessions go first: a peer that still had one would not be dialled again by the pass that
    // follows. Bluetooth sessions are kept.
    QCoro::Task<void> dropping = dropWifiSessions();
    co_await std::move(dropping);
    if (!self) co_return;
    QCoro::Task<void> again = restartLanAndPass();
    co_await std::move(again);
}

QCoro::Task<void> AutoSyncService::dropWifiSessions() {
    std::vector<EntryPtr> entries;
    for (const auto& [fingerprint, entry] : m_outbound) entries.push_back(entry);
    for (const auto& [fingerprint, entry] : m_authWifi) {
        // A dialled session whose peer authenticated stands in both tables, and comparing pointers
        // keeps it from being closed twice. An accepted one is found through m_authWifi alone, so
        // one that has not authenticated is not dropped here.
        if (std::find(entries.begin(), entries.end(), entry) == entries.end()) entries.push_back(entry);
    }
    QCoro::Task<void> closing = closeAll(std::move(entries));
    co_await std::move(closing);
}

QCoro::Task<void> AutoSyncService::closeAll(std::vector<EntryPtr> entries) {
    std::vector<QCoro::Task<void>> closing;
    // QCoro tasks start when they are called, so the closes run side by side and the second loop
    // only waits for them. Closes of 1, 2 and 3 seconds take about 3 together, not 6.
    for (const EntryPtr& entry : entries) closing.push_back(closeEntry(entry));
    for (QCoro::Task<void>& task : closing) co_await std::move(task);
}

QCoro::Task<void> AutoSyncService::restartLanAndPass() {
    QPointer<AutoSyncService> self(this);
    // restartLan() logs its own failures and does not pass them on, so the pass runs even if the
    // LAN did not come up.
    QCoro::Task<void> restarting = restartLan();
    co_await std::move(restarting);
    if (!self) co_return;
    QCoro::Task<void> passing = pass();
    co_await std::move(passing);
}

QCoro::Task<void> AutoSyncService::dropStaleSessions() {
    // The entries are gathered before any is closed, so the tables may change during the closing.
    // A peer still in the middle of authenticating counts as stale too. Bluetooth sessions are
    // left to their own deadline.
    std::vector<EntryPtr> entries;
    for (const EntryPtr& entry : m_inbound) {
        if (!entry->session->syncAllowed()) entries.push_back(entry);
    }
    for (const auto& [fingerprint, entry] : m_outbound) {
        if (!entry->session->syncAllowed()) entries.push_back(entry);
    }
    QCoro::Task<void> closing = closeAll(std::move(entries));
    co_await std::move(closing);
}

}  // namespace ostrel
