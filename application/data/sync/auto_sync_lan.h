#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QMetaObject>
#ifndef Q_MOC_RUN
#include <qcoro/qcorotask.h>
#endif

#include "application/data/sync/auto_sync_context.h"
#include "application/data/sync/auto_sync_sessions.h"
#include "common/completer.h"

namespace ostrel {

// The sync engine's way over the local network: the rendezvous that lists the peers and
// takes their connections, and the watch on the network that restarts it when the kinds
// of network change. Every start, stop and restart runs on one chain, one after another:
// overlapping restarts never leave a rendezvous behind that nobody stops.
//
// Calls down into the sessions (the connections it accepts, the ones a change of network
// cuts off); tells the engine of the peers it lists and asks it for a pass only through
// the hooks it is made with.
class AutoSyncLan {
public:
    struct Hooks {
        // The rendezvous listed these peers, while the engine runs.
        std::function<void(const std::vector<link::RendezvousPeer>&)> onPeers;
        // A round with everyone, after the LAN came up again.
        std::function<QCoro::Task<void>()> pass;
    };

    AutoSyncLan(const AutoSyncContext& context, AutoSyncSessions& sessions, Hooks hooks)
        : m_ctx(context), m_sessions(sessions), m_hooks(std::move(hooks)) {}
    ~AutoSyncLan();

    // Takes the LAN down and up again (on the one LAN chain); nothing when stopped.
    QCoro::Task<void> restart();
    // Brings the LAN up when it is not.
    QCoro::Task<void> ensureUp();
    // Restarts the LAN, then runs a round with everyone.
    QCoro::Task<void> restartAndPass();
    // Takes the LAN down for good and forgets its peers.
    QCoro::Task<void> stop();
    // Restarts the LAN whenever the kinds of network this device is on change.
    void watchConnectivity();

    link::Rendezvous* rendezvous() const { return m_rendezvous.get(); }
    // The peers the rendezvous lists last, by fingerprint.
    const std::map<std::string, link::RendezvousPeer>& peers() const { return m_peers; }

private:
    enum class Change { ensureUp, restart, stop };
    // Runs one change on the LAN chain: down first unless only making sure it is up, then
    // up unless stopping, stopped meanwhile or already up.
    QCoro::Task<void> change(Change kind);
    QCoro::Task<void> up();
    QCoro::Task<void> down();
    QCoro::Task<void> lock();
    void unlock();
    void onPeers(const std::vector<link::RendezvousPeer>& peers);
    void onConnectivity(const std::vector<std::string>& kinds);
    QCoro::Task<void> onNetworkChanged();

    AutoSyncContext m_ctx;
    AutoSyncSessions& m_sessions;
    Hooks m_hooks;
    std::unique_ptr<link::Rendezvous> m_rendezvous;
    std::vector<QMetaObject::Connection> m_connections;
    bool m_busy = false;
    std::deque<Completer<bool>> m_waiters;
    std::map<std::string, link::RendezvousPeer> m_peers;
    QMetaObject::Connection m_connectivityConnection;
    std::optional<std::string> m_connectivitySignature;
};

}  // namespace ostrel
