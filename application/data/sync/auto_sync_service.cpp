#include "application/data/sync/auto_sync_service.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include <QPointer>
#include <QTimer>

#include "application/core/async/detach.h"
#include "application/core/log_categories.h"
#include "common/current_failure.h"
#include "application/core/clock.h"
#include "link/device_identity.h"

namespace ostrel {

AutoSyncService::AutoSyncService(Inputs inputs, QObject* parent)
    : QObject(parent), m_in(std::move(inputs)), m_secret(std::move(m_in.hardwareSecret)) {
    if (!m_in.timers) m_in.timers = SyncTimers::real();
    if (!m_in.nowMs) m_in.nowMs = wallClockOf(systemClock());
    if (!m_in.jitter) m_in.jitter = [] { return static_cast<int>(std::rand() % 500); };
    if (!m_in.revocations) m_in.revocations = [] { return RevocationLog(); };
}

AutoSyncService::~AutoSyncService() {
    m_running = false;
    m_secret.destroy();
    for (QMetaObject::Connection& connection : m_lanConnections) QObject::disconnect(connection);
    QObject::disconnect(m_bleConnection);
    QObject::disconnect(m_beaconConnection);
    QObject::disconnect(m_connectivityConnection);
    if (m_bleRegistered && m_in.gateway) m_in.gateway->removeHandler(kPurpose);
}

// ---- Lifecycle ----

QCoro::Task<void> AutoSyncService::start() {
    // A stopped engine is not started again: its owner makes a new one.
    if (m_running || m_started) co_return;
    QPointer<AutoSyncService> self(this);
    m_running = true;
    m_started = true;
    m_tick = m_in.timers->every(kTick, [this] { tick(); });
    // Each way comes up on its own: one that fails leaves the engine running with the
    // others, and the tick and the next wake retry.
    try {
        QCoro::Task<void> lan = restartLan();
        co_await std::move(lan);
    } catch (...) {
        qCWarning(lcSync, "starting sync over the local network failed: %s",
                  currentFailure().c_str());
    }
    if (!self || !m_running) co_return;
    try {
        QCoro::Task<void> proximity = startProximity();
        co_await std::move(proximity);
    } catch (...) {
        qCWarning(lcSync, "starting sync by proximity failed: %s", currentFailure().c_str());
    }
    if (!self || !m_running) co_return;
    try {
        QCoro::Task<void> ble = startBle();
        co_await std::move(ble);
    } catch (...) {
        qCWarning(lcSync, "starting sync over Bluetooth failed: %s", currentFailure().c_str());
    }
    if (!self || !m_running) co_return;
    if (m_in.connectivity) {
        m_connectivityConnection = connect(m_in.connectivity, &ConnectivityWatch::changed, this,
                                           [this](const std::vector<std::string>& kinds) { onConnectivity(kinds); });
        try {
            m_in.connectivity->start();
        } catch (...) {
            qCWarning(lcSync, "watching the connectivity failed: %s", currentFailure().c_str());
        }
    }
}

QCoro::Task<void> AutoSyncService::stop() {
    QPointer<AutoSyncService> self(this);
    m_running = false;
    m_tick.reset();
    m_proactiveTimer.reset();
    m_dialTimers.clear();

    QObject::disconnect(m_connectivityConnection);
    QObject::disconnect(m_beaconConnection);
    m_bringUps.clear();
    if (m_in.proximity && m_proximityUp) {
        m_proximityUp = false;
        try {
            if (m_hosting) {
                m_hosting = false;
                QCoro::Task<void> unhosting = m_in.proximity->stopHosting();
                co_await std::move(unhosting);
            }
            QCoro::Task<void> stopping = m_in.proximity->stop();
            co_await std::move(stopping);
        } catch (...) {
            qCWarning(lcSync, "stopping sync by proximity failed: %s", currentFailure().c_str());
        }
        if (!self) co_return;
    }

    {
        QCoro::Task<void> locking = lanLock();
        co_await std::move(locking);
        if (!self) co_return;
        try {
            QCoro::Task<void> down = stopLan();
            co_await std::move(down);
        } catch (...) {
            qCWarning(lcSync, "stopping sync over the local network failed: %s",
                      currentFailure().c_str());
        }
        if (!self) co_return;
        lanUnlock();
    }

    if (m_bleRegistered && m_in.gateway) m_in.gateway->removeHandler(kPurpose);
    m_bleRegistered = false;
    QObject::disconnect(m_bleConnection);

    std::vector<EntryPtr> all;
    for (auto& [fingerprint, entry] : m_outbound) all.push_back(entry);
    all.insert(all.end(), m_inbound.begin(), m_inbound.end());
    all.insert(all.end(), m_ble.begin(), m_ble.end());
    for (const EntryPtr& entry : all) {
        QCoro::Task<void> closing = closeEntry(entry);
        co_await std::move(closing);
        if (!self) co_return;
    }
    m_outbound.clear();
    m_inbound.clear();
    m_ble.clear();
    m_authWifi.clear();
    m_authBle.clear();
    m_pending.clear();
    m_lanPeers.clear();
    m_cursor.clear();
    m_syncing = false;
    m_secret.destroy();
    report();
}

// ---- Rounds ----

void AutoSyncService::tick() {
    if (!m_running || !m_in.syncRoot) return;
    std::int64_t root = 0;
    try {
        root = m_in.syncRoot();
    } catch (...) {
        return;
    }
    std::vector<QCoro::Task<bool>> rounds;
    const std::map<std::string, EntryPtr> outbound = m_outbound;
    for (const auto& [fingerprint, entry] : outbound) {
        if (m_cursor.shouldPoll(fingerprint, root)) rounds.push_back(drive(entry, fingerprint, root));
    }
    for (const EntryPtr& entry : answeringSessions()) rounds.push_back(entry->session->syncNow());
    if (!rounds.empty()) detach(this, roundGroup(std::move(rounds)));
}

QCoro::Task<void> AutoSyncService::syncNow() {
    QCoro::Task<void> running = pass();
    co_await std::move(running);
}

QCoro::Task<void> AutoSyncService::pass() {
    if (!m_running || !m_in.syncRoot) co_return;
    const std::int64_t root = m_in.syncRoot();
    const std::map<std::string, link::RendezvousPeer> lanPeers = m_lanPeers;
    for (const auto& [fingerprint, peer] : lanPeers) maybeDial(peer, root);
    std::vector<QCoro::Task<bool>> rounds;
    const std::map<std::string, EntryPtr> outbound = m_outbound;
    for (const auto& [fingerprint, entry] : outbound) rounds.push_back(drive(entry, fingerprint, root));
    for (const EntryPtr& entry : answeringSessions()) rounds.push_back(entry->session->syncNow());
    if (rounds.empty()) {
        report();
        co_return;
    }
    QCoro::Task<void> group = roundGroup(std::move(rounds));
    co_await std::move(group);
}

QCoro::Task<void> AutoSyncService::roundGroup(std::vector<QCoro::Task<bool>> rounds) {
    QPointer<AutoSyncService> self(this);
    m_syncing = true;
    report();
    // Only a group whose every round completed counts as a sync: a round that timed out
    // or was cut off exchanged nothing for certain.
    bool allCompleted = true;
    for (QCoro::Task<bool>& round : rounds) {
        try {
            const bool completed = co_await std::move(round);
            allCompleted = allCompleted && completed;
        } catch (...) {
            allCompleted = false;
        }
    }
    if (!self) co_return;
    if (allCompleted) m_lastSynced = m_in.nowMs();
    m_syncing = false;
    report();
}

QCoro::Task<bool> AutoSyncService::drive(EntryPtr entry, std::string fingerprint, std::int64_t root) {
    QPointer<AutoSyncService> self(this);
    try {
        QCoro::Task<bool> round = entry->session->syncNow();
        const bool completed = co_await std::move(round);
        if (!self) co_return completed;
        const bool inSync = entry->session->inSync();
        m_cursor.record(fingerprint, completed && inSync, root);
        // Only a round that really exchanged data is a sync worth recording.
        if (completed && !inSync && m_in.onSynced) m_in.onSynced(fingerprint);
        co_return completed;
    } catch (...) {
        co_return false;
    }
}

// ---- Dialling ----

void AutoSyncService::maybeDial(const link::RendezvousPeer& peer, std::int64_t root) {
    if (!peer.fingerprint) return;
    const std::string fingerprint = *peer.fingerprint;
    if (m_outbound.contains(fingerprint) || m_pending.contains(fingerprint) || m_authWifi.contains(fingerprint)) return;
    if (!m_cursor.shouldPoll(fingerprint, root)) return;
    if (shouldInitiateTo(m_in.ownFingerprint, fingerprint)) {
        detach(this, dial(fingerprint, peer));
        return;
    }
    m_pending.insert(fingerprint);
    const auto delay = kDialBackOff + std::chrono::milliseconds(std::clamp(m_in.jitter(), 0, 499));
    m_dialTimers.push_back(m_in.timers->once(delay, [this, fingerprint] {
        m_pending.erase(fingerprint);
        // Only a session that proved to be this peer stands for it: any host can open a
        // connection, and one that never authenticates must not keep this device from
        // dialling.
        if (!m_running || m_outbound.contains(fingerprint) || m_authWifi.contains(fingerprint)) return;
        const auto listed = m_lanPeers.find(fingerprint);
        if (listed == m_lanPeers.end()) return;
        std::int64_t root = 0;
        try {
            root = m_in.syncRoot();
        } catch (...) {
            return;
        }
        if (!m_cursor.shouldPoll(fingerprint, root)) return;
        detach(this, dial(fingerprint, listed->second));
    }));
}

QCoro::Task<void> AutoSyncService::dial(std::string fingerprint, link::RendezvousPeer peer) {
    QPointer<AutoSyncService> self(this);
    m_pending.insert(fingerprint);
    try {
        std::unique_ptr<link::MessageChannel> channel;
        const QPointer<link::Rendezvous> via = m_rendezvous.get();
        if (m_rendezvous) {
            QCoro::Task<std::unique_ptr<link::MessageChannel>> dialling = m_rendezvous->dial(peer);
            channel = co_await std::move(dialling);
        }
        if (!self) {
            link::dropChannel(std::move(channel));
            co_return;
        }
        if (channel && m_running) {
            EntryPtr entry = newSession(std::move(channel), SyncTransportKind::wifi, {});
            entry->onEnd = [this, fingerprint, weak = std::weak_ptr<Entry>(entry)] {
                const auto it = m_outbound.find(fingerprint);
                if (it != m_outbound.end() && it->second == weak.lock()) m_outbound.erase(it);
                m_cursor.forget(fingerprint);
            };
            m_outbound[fingerprint] = entry;
            report();
            QCoro::Task<bool> round = entry->session->syncNow();
            const bool completed = co_await std::move(round);
            if (!self) co_return;
            // Whoever answered at that address proved to be the peer, or did not: the
            // rendezvous tries a proven way first next time and an unproven one last.
            if (via) via->reportDial(peer, entry->session->syncAllowed());
            if (entry->session->syncAllowed()) {
                if (completed && !entry->session->inSync() && m_in.onSynced) m_in.onSynced(fingerprint);
            } else {
                // Authentication failed, timed out or the peer is blocked: the next pass
                // dials again.
                QCoro::Task<void> closing = closeEntry(entry);
                co_await std::move(closing);
                if (!self) co_return;
            }
        } else {
            link::dropChannel(std::move(channel));
        }
    } catch (...) {
        qCWarning(lcSync, "syncing with a device over the local network failed: %s",
                  currentFailure().c_str());
    }
    if (self) m_pending.erase(fingerprint);
}

// ---- Sessions ----

AutoSyncService::EntryPtr AutoSyncService::newSession(std::unique_ptr<link::MessageChannel> channel,
                                                      SyncTransportKind transport, std::function<void()> onEnd) {
    auto entry = std::make_shared<Entry>();
    entry->transport = transport;
    entry->onEnd = std::move(onEnd);
    std::weak_ptr<Entry> weak = entry;
    QPointer<AutoSyncService> self(this);
    EngineSessionHooks hooks;
    hooks.onAuthenticated = [self, weak](const std::string& fingerprint) {
        if (EntryPtr e = weak.lock(); self && e) self->onAuthenticated(e, fingerprint);
    };
    hooks.onReport = [self] {
        if (self) self->report();
    };
    hooks.onMediaProgress = [self, weak](const MediaSyncProgress& progress) {
        EntryPtr e = weak.lock();
        if (!self || !e) return;
        // Each peer's exchange is its own: one peer's transfer never shows on another's card.
        e->mediaActive = progress.active();
        if (self->m_in.onMediaProgress) self->m_in.onMediaProgress(progress, e->fingerprint);
        self->report();
    };
    hooks.onClosed = [self, weak] {
        if (EntryPtr e = weak.lock(); self && e) self->endOf(e);
    };
    // A merge may have changed who belongs to the account: a removal that arrived ends the
    // sessions with the removed device here too.
    hooks.onApplied = [self] {
        if (self) self->recheckLater();
    };
    // A peer that proved to be no device of the account gets nothing more: its session
    // ends on the next turn (after what it was sent, its removal notice perhaps), so that
    // it holds no place here.
    hooks.onRefused = [self, weak] {
        if (!self) return;
        QTimer::singleShot(0, self.data(), [self, weak] {
            EntryPtr e = weak.lock();
            if (self && e && !e->ended) detach(self.data(), self->closeEntry(e));
        });
    };
    entry->session = m_in.makeSession(std::move(channel), m_secret, std::move(hooks));
    return entry;
}

void AutoSyncService::onAuthenticated(const EntryPtr& entry, const std::string& fingerprint) {
    if (entry->ended) return;
    entry->fingerprint = fingerprint;
    if (entry->transport == SyncTransportKind::bluetooth) {
        const auto held = m_authBle.find(fingerprint);
        if (held != m_authBle.end() && held->second != entry) {
            detach(this, closeEntry(entry));
            return;
        }
        m_authBle[fingerprint] = entry;
    } else {
        m_authWifi[fingerprint] = entry;
    }
    report();
}

void AutoSyncService::endOf(const EntryPtr& entry) {
    if (entry->ended) return;
    entry->ended = true;
    entry->deadline.reset();
    std::erase_if(m_authWifi, [&](const auto& item) { return item.second == entry; });
    std::erase_if(m_authBle, [&](const auto& item) { return item.second == entry; });
    std::erase(m_ble, entry);
    entry->mediaActive = false;
    if (entry->onEnd) entry->onEnd();
    releaseLater(entry);
    report();
}

void AutoSyncService::releaseLater(EntryPtr entry) {
    // A session often ends from inside its own channel's signal (the peer went away): it is
    // released on the next turn of the event loop, never while that call is still running.
    m_released.push_back(std::move(entry));
    if (m_released.size() > 1) return;
    QTimer::singleShot(0, this, [this] {
        // Whatever a dying session does on its way out may end another: that one waits
        // for the next turn.
        const std::vector<EntryPtr> dying = std::exchange(m_released, {});
    });
}

void AutoSyncService::recheckLater() {
    if (m_recheckPending) return;
    m_recheckPending = true;
    QTimer::singleShot(0, this, [this] {
        m_recheckPending = false;
        recheckPeers();
    });
}

void AutoSyncService::recheckPeers() {
    std::vector<EntryPtr> refused;
    for (const auto* table : {&m_authWifi, &m_authBle}) {
        for (const auto& [fingerprint, entry] : *table) {
            if (!entry->ended && !entry->session->recheck() &&
                std::find(refused.begin(), refused.end(), entry) == refused.end()) {
                refused.push_back(entry);
            }
        }
    }
    // What the session queued for the peer (its removal notice) goes out before it closes.
    for (const EntryPtr& entry : refused) detach(this, closeEntry(entry));
}

QCoro::Task<void> AutoSyncService::closeEntry(EntryPtr entry) {
    QPointer<AutoSyncService> self(this);
    try {
        QCoro::Task<void> closing = entry->session->close();
        co_await std::move(closing);
    } catch (...) {
        // The session is dropped either way; a close that fails has nothing left to close.
    }
    // Closing by hand does not report the end: the engine runs it itself.
    if (self) endOf(entry);
}

void AutoSyncService::onInbound(link::MessageChannel* raw) {
    std::unique_ptr<link::MessageChannel> channel(raw);
    if (!m_running) {
        link::dropChannel(std::move(channel));
        return;
    }
    auto entry = newSession(std::move(channel), SyncTransportKind::wifi, {});
    std::weak_ptr<Entry> weak = entry;
    entry->onEnd = [this, weak] {
        if (EntryPtr e = weak.lock()) std::erase(m_inbound, e);
    };
    m_inbound.push_back(entry);
    entry->deadline = m_in.timers->once(kInboundDeadline, [this, weak] {
        EntryPtr e = weak.lock();
        if (e && !e->ended && !e->session->syncAllowed()) detach(this, closeEntry(e));
    });
    report();
}

std::vector<AutoSyncService::EntryPtr> AutoSyncService::answeringSessions() const {
    // Inbound and Bluetooth LE sessions that authenticated: one that has not (any host may
    // connect and then say nothing) would hold every pass for the whole time limit.
    std::vector<EntryPtr> out;
    for (const auto* list : {&m_inbound, &m_ble}) {
        std::copy_if(list->begin(), list->end(), std::back_inserter(out),
                     [](const EntryPtr& entry) { return entry->session->syncAllowed(); });
    }
    return out;
}

bool AutoSyncService::connected() const { return !m_outbound.empty() || !m_inbound.empty() || !m_ble.empty(); }

SyncEngineStatus AutoSyncService::status() const {
    SyncEngineStatus status;
    status.connected = connected();
    status.lastSyncedMs = m_lastSynced;
    status.syncing = m_syncing;
    if (!m_authWifi.empty()) {
        status.transport = SyncTransportKind::wifi;
    } else if (!m_authBle.empty()) {
        status.transport = SyncTransportKind::bluetooth;
    }
    return status;
}

PeerLinkMap AutoSyncService::peerStatus() const {
    PeerLinkMap map;
    const auto linkOf = [this](const EntryPtr& entry, SyncTransportKind transport) {
        const bool transferring = entry->mediaActive;
        return PeerLinkStatus{entry->session->inSync() && !transferring, m_syncing || transferring, transport,
                              transferring, entry->session->peerClockAhead()};
    };
    for (const auto& [fingerprint, entry] : m_authWifi) map[fingerprint] = linkOf(entry, SyncTransportKind::wifi);
    for (const auto& [fingerprint, entry] : m_authBle) {
        if (!map.contains(fingerprint)) map[fingerprint] = linkOf(entry, SyncTransportKind::bluetooth);
    }
    return map;
}

void AutoSyncService::report() {
    if (m_in.onStatus) m_in.onStatus(status());
    if (m_in.onPeerStatus) m_in.onPeerStatus(peerStatus());
}

// ---- Wake and revocation ----

QCoro::Task<void> AutoSyncService::wake(bool force) {
    if (!m_running) co_return;
    QPointer<AutoSyncService> self(this);
    try {
        if (force) {
            QCoro::Task<void> dropping = dropStaleSessions();
            co_await std::move(dropping);
            if (!self) co_return;
            QCoro::Task<void> restarting = restartLan();
            co_await std::move(restarting);
        } else {
            QCoro::Task<void> ensuring = ensurePresence();
            co_await std::move(ensuring);
        }
        if (!self) co_return;
        QCoro::Task<void> kicking = kickBle();
        co_await std::move(kicking);
        if (!self) co_return;
        QCoro::Task<void> passing = pass();
        co_await std::move(passing);
        if (!self) co_return;
    } catch (...) {
        qCWarning(lcSync, "waking sync failed: %s", currentFailure().c_str());
    }
    if (self && force) scheduleProactiveHost();
}

QCoro::Task<void> AutoSyncService::notifyRevoked(Bytes deviceKey) {
    const RevocationLog log = m_in.revocations();
    const DeviceRevocation* revocation = log.find(deviceKey);
    if (revocation == nullptr || revocation->deviceKey != deviceKey) co_return;
    const std::string text = revocation->toJson().dump();
    const Bytes notice(text.begin(), text.end());
    const std::string fingerprint = link::DeviceIdentity::fingerprintOf(deviceKey);
    for (const auto* table : {&m_authWifi, &m_authBle}) {
        const auto it = table->find(fingerprint);
        if (it != table->end()) it->second->session->sendRevocation(notice);
    }
    // The removed device's sessions end here and now, after the notice.
    recheckPeers();
    co_return;
}

}  // namespace ostrel
