#pragma once

#include <vector>

#include <QMetaObject>
#ifndef Q_MOC_RUN
#include <qcoro/qcorotask.h>
#endif

#include "application/data/sync/auto_sync_context.h"
#include "application/data/sync/auto_sync_sessions.h"

namespace ostrel {

// The sync engine's way over Bluetooth LE: the purpose "sync" on the gateway, whose links
// become sessions, and the dialling of the devices the gateway sees while no such link
// stands.
//
// Calls down into the sessions (the links it dials or accepts become theirs); no part
// calls it but the engine.
class AutoSyncBle {
public:
    static constexpr const char* kPurpose = "sync";

    AutoSyncBle(const AutoSyncContext& context, AutoSyncSessions& sessions) : m_ctx(context), m_sessions(sessions) {}
    ~AutoSyncBle();

    QCoro::Task<void> start();
    // Takes no more links from the gateway.
    void stop();
    // Dials the devices seen last, when no Bluetooth LE session stands.
    QCoro::Task<void> kick();

    link::PurposeGateway* gateway() const { return m_ctx.in.gateway; }
    // Whether links for the purpose "sync" are taken from the gateway.
    bool acceptsLinks() const { return m_registered; }

private:
    QCoro::Task<void> onPeers(std::vector<link::GatewayDevice> devices);

    AutoSyncContext m_ctx;
    AutoSyncSessions& m_sessions;
    bool m_registered = false;
    bool m_connecting = false;
    QMetaObject::Connection m_connection;
    std::vector<link::GatewayDevice> m_lastPeers;
};

}  // namespace ostrel
