/*
 * Connects the gateway's Bluetooth side to the sync sessions in both directions. start() registers
 * a handler for incoming channels and listens for changes in the visible devices, and onPeers()
 * dials those devices in turn until one yields a channel. Either way the channel goes to
 * adoptBluetooth(), and a standing Bluetooth session stops further dialling. The last device list
 * is kept so that kick() can try again without a new signal.
 */
#include "application/data/sync/auto_sync_ble.h"

#include <utility>

#include <QPointer>

#include "application/core/async/detach.h"
#include "application/core/log_categories.h"
#include "common/current_failure.h"

namespace ostrel {

// The handler and the slot both capture this, so they must be gone before the object is.
AutoSyncBle::~AutoSyncBle() {
    QObject::disconnect(m_connection);
    if (m_registered && m_ctx.in.gateway) m_ctx.in.gateway->removeHandler(kPurpose);
}

QCoro::Task<void> AutoSyncBle::start() {
    link::PurposeGateway* gateway = m_ctx.in.gateway;
    if (!gateway) co_return;
    QPointer<QObject> self(&m_ctx.owner);
    QCoro::Task<void> starting = gateway->start();
    co_await std::move(starting);
    // A stop() during the await finds m_registered still false and removes nothing, so registering
    // now would take links after the stop.
    if (!self || !m_ctx.running) co_return;
    // The link's account tag is not looked at: the session's authentication decides.
    gateway->registerHandler(kPurpose, [this, self](std::unique_ptr<link::MessageChannel> channel) {
        if (self) {
            m_sessions.adoptBluetooth(std::move(channel));
        } else {
            link::dropChannel(std::move(channel));
        }
    });
    m_registered = true;
    m_connection = QObject::connect(gateway, &link::PurposeGateway::peersChanged, &m_ctx.owner,
                                    [this](const std::vector<link::GatewayDevice>& devices) {
                                        m_lastPeers = devices;
                                        detach(&m_ctx.owner, onPeers(devices));
                                    });
    detach(&m_ctx.owner, onPeers(m_lastPeers));
}

void AutoSyncBle::stop() {
    if (m_registered && m_ctx.in.gateway) m_ctx.in.gateway->removeHandler(kPurpose);
    m_registered = false;
    QObject::disconnect(m_connection);
}

QCoro::Task<void> AutoSyncBle::onPeers(std::vector<link::GatewayDevice> devices) {
    link::PurposeGateway* gateway = m_ctx.in.gateway;
    // m_connecting keeps a signal or kick() from dialling a second time while an earlier call is
    // suspended in dial().
    if (!gateway || devices.empty() || !m_sessions.bluetooth().empty() || m_connecting || !m_ctx.running) {
        co_return;
    }
    QPointer<QObject> self(&m_ctx.owner);
    m_connecting = true;
    try {
        for (const link::GatewayDevice& device : devices) {
            QCoro::Task<std::unique_ptr<link::MessageChannel>> dialling = gateway->dial(device, kPurpose);
            std::unique_ptr<link::MessageChannel> channel = co_await std::move(dialling);
            if (!self) {
                link::dropChannel(std::move(channel));
                co_return;
            }
            // A null channel moves on to the next device; the first real one ends the loop.
            if (channel) {
                m_sessions.adoptBluetooth(std::move(channel));
                break;
            }
        }
    } catch (...) {
        qCWarning(lcSync, "reaching a device over Bluetooth failed: %s", currentFailure().c_str());
    }
    // Reached after a caught failure too, or one failed dial would block every later attempt.
    if (self) m_connecting = false;
}

QCoro::Task<void> AutoSyncBle::kick() {
    if (!m_ctx.in.gateway || !m_sessions.bluetooth().empty()) co_return;
    try {
        QCoro::Task<void> dialling = onPeers(m_lastPeers);
        co_await std::move(dialling);
    } catch (...) {
        qCWarning(lcSync, "reaching the devices seen over Bluetooth failed: %s",
                  currentFailure().c_str());
    }
}

}  // namespace ostrel
