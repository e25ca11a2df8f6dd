/*
 * Owns the rendezvous and replaces it when the network under it changes. restart(), ensureUp() and
 * stop() go through change(), which holds a first-come lock around down() and up(), so that two
 * changes never interleave at their awaits. Accepted channels flow on to the sessions, and peer
 * lists to m_peers and the hook. A change in the kinds of network drops the Wi-Fi sessions first,
 * then restarts the LAN and asks for a pass.
 */
#include "application/data/sync/auto_sync_lan.h"

#include <algorithm>
#include <utility>

#include <QPointer>

#include "application/core/async/detach.h"
#include "application/core/log_categories.h"
#include "common/current_failure.h"

namespace ostrel {

AutoSyncLan::~AutoSyncLan() {
    for (QMetaObject::Connection& connection : m_connections) QObject::disconnect(connection);
    QObject::disconnect(m_connectivityConnection);
}

// Suspends the calling coroutine instead of blocking the thread. m_busy and the queue are plain
// members, so all callers must be on one thread. The queued Completer is a copy of the awaited
// one, and completing it in unlock() wakes the waiter.
QCoro::Task<void> AutoSyncLan::lock() {
    if (!m_busy) {
        m_busy = true;
        co_return;
    }
    Completer<bool> turn;
    m_waiters.push_back(turn);
    co_await turn;
}

void AutoSyncLan::unlock() {
    if (m_waiters.empty()) {
        m_busy = false;
        return;
    }
    // m_busy stays true during the hand-over, so no newcomer can slip in before the waiter
    // resumes. With A holding the lock and B and C queued, A wakes B, B wakes C, and C clears the
    // flag.
    Completer<bool> next = m_waiters.front();
    m_waiters.pop_front();
    next.complete(true);  // the lock passes straight to the next waiter
}

QCoro::Task<void> AutoSyncLan::up() {
    if (!m_ctx.in.makeRendezvous) co_return;
    m_rendezvous = m_ctx.in.makeRendezvous();
    if (!m_rendezvous) co_return;
    QObject* owner = &m_ctx.owner;
    // Both signals are connected before start(), so that nothing reported while it is awaited is
    // lost.
    m_connections.push_back(QObject::connect(m_rendezvous.get(), &link::Rendezvous::incoming, owner,
                                             [this](link::MessageChannel* channel) { m_sessions.adoptInbound(channel); }));
    m_connections.push_back(QObject::connect(m_rendezvous.get(), &link::Rendezvous::peersChanged, owner,
                                             [this](const std::vector<link::RendezvousPeer>& peers) { onPeers(peers); }));
    QCoro::Task<void> starting = m_rendezvous->start();
    co_await std::move(starting);
}

QCoro::Task<void> AutoSyncLan::down() {
    // The members are emptied before the await: rendezvous() already returns null and the old
    // signals no longer arrive, while the local pointer keeps the object alive until its stop has
    // finished.
    std::vector<QMetaObject::Connection> connections;
    connections.swap(m_connections);
    for (QMetaObject::Connection& connection : connections) QObject::disconnect(connection);
    std::unique_ptr<link::Rendezvous> rendezvous = std::move(m_rendezvous);
    if (rendezvous) {
        QCoro::Task<void> stopping = rendezvous->stop();
        co_await std::move(stopping);
    }
}

QCoro::Task<void> AutoSyncLan::restart() {
    if (!m_ctx.running) co_return;
    QCoro::Task<void> changing = change(Change::restart);
    co_await std::move(changing);
}

QCoro::Task<void> AutoSyncLan::ensureUp() {
    // Only a shortcut; change() tests m_rendezvous again under the lock, because a change ahead in
    // the queue may have brought it up.
    if (!m_ctx.running || m_rendezvous) co_return;
    QCoro::Task<void> changing = change(Change::ensureUp);
    co_await std::move(changing);
}

QCoro::Task<void> AutoSyncLan::stop() {
    QObject::disconnect(m_connectivityConnection);
    QPointer<QObject> self(&m_ctx.owner);
    QCoro::Task<void> changing = change(Change::stop);
    co_await std::move(changing);
    // Cleared last, since a peer list can still arrive until down() has cut the signals.
    if (self) m_peers.clear();
}

QCoro::Task<void> AutoSyncLan::change(Change kind) {
    QPointer<QObject> self(&m_ctx.owner);
    QCoro::Task<void> locking = lock();
    co_await std::move(locking);
    if (!self) co_return;
    try {
        if (kind != Change::ensureUp) {
            QCoro::Task<void> stopping = down();
            co_await std::move(stopping);
        }
        // Stopped meanwhile: the LAN stays down.
        if (kind != Change::stop && self && m_ctx.running && !m_rendezvous) {
            QCoro::Task<void> starting = up();
            co_await std::move(starting);
        }
    } catch (...) {
        const char* doing = kind == Change::restart ? "restarting" : kind == Change::stop ? "stopping" : "starting";
        qCWarning(lcSync, "%s sync over the local network failed: %s", doing, currentFailure().c_str());
    }
    // Failures are caught above so that this is still reached; a lock left held would make every
    // later change wait forever.
    if (self) unlock();
}

QCoro::Task<void> AutoSyncLan::restartAndPass() {
    QPointer<QObject> self(&m_ctx.owner);
    QCoro::Task<void> restarting = restart();
    co_await std::move(restarting);
    if (!self) co_return;
    QCoro::Task<void> passing = m_hooks.pass();
    co_await std::move(passing);
}

void AutoSyncLan::onPeers(const std::vector<link::RendezvousPeer>& peers) {
    // Rebuilt from scratch, so peers no longer listed disappear. Peers without a fingerprint are
    // left out here but still reach the hook, and of two with the same fingerprint the later one
    // stays.
    m_peers.clear();
    for (const link::RendezvousPeer& peer : peers) {
        if (peer.fingerprint) m_peers[*peer.fingerprint] = peer;
    }
    if (!m_ctx.running) return;
    m_hooks.onPeers(peers);
}

// ---- Network changes ----

void AutoSyncLan::watchConnectivity() {
    ConnectivityWatch* watch = m_ctx.in.connectivity;
    if (!watch) return;
    m_connectivityConnection = QObject::connect(watch, &ConnectivityWatch::changed, &m_ctx.owner,
                                                [this](const std::vector<std::string>& kinds) { onConnectivity(kinds); });
    try {
        watch->start();
    } catch (...) {
        qCWarning(lcSync, "watching the connectivity failed: %s", currentFailure().c_str());
    }
}

void AutoSyncLan::onConnectivity(const std::vector<std::string>& kinds) {
    if (!m_ctx.running) return;
    std::vector<std::string> sorted = kinds;
    // Sorted so that order does not count: "wifi, ethernet" and "ethernet, wifi" both become
    // "ethernet,wifi" and cause no restart.
    std::sort(sorted.begin(), sorted.end());
    std::string signature;
    for (const std::string& kind : sorted) {
        if (!signature.empty()) signature += ",";
        signature += kind;
    }
    // The stored signature is unset until the first report, so that one counts as a change even
    // when its list is empty.
    if (m_connectivitySignature == signature) return;
    m_connectivitySignature = signature;
    detach(&m_ctx.owner, onNetworkChanged());
}

QCoro::Task<void> AutoSyncLan::onNetworkChanged() {
    QPointer<QObject> self(&m_ctx.owner);
    // The old sessions go first, because maybeDial() skips a peer that still has an authenticated
    // Wi-Fi session.
    QCoro::Task<void> dropping = m_sessions.dropWifi();
    co_await std::move(dropping);
    if (!self) co_return;
    QCoro::Task<void> again = restartAndPass();
    co_await std::move(again);
}

}  // namespace ostrel
