#pragma once

#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QPointer>
#include <qcoro/qcorotask.h>

#include "link/ble/ble_peripheral_channel.h"
#include "link/ble/ble_platform.h"
#include "link/rendezvous/delay.h"

namespace ostrel::link {

// Offers the data service as a GATT server and makes a channel for the central that
// writes to it (one at a time). Where the platform's peripheral role cannot follow
// connections, start fails every time and nothing is advertised.
class BleAdvertiser : public QObject {
    Q_OBJECT
public:
    explicit BleAdvertiser(BlePeripheralManager& peripheral, Delay delay = realDelay(), QObject* parent = nullptr);
    ~BleAdvertiser() override;

    // Registers the data service and advertises it (under advertiseUuid, default the
    // data service, and the name when given). Done once: a start that failed is tried
    // in full by the next call.
    QCoro::Task<void> start(std::optional<std::string> advertiseUuid = std::nullopt,
                            std::optional<std::string> displayName = std::nullopt);
    // Closes the current channel, stops advertising and removes the services; the
    // platform's failures of the last two are passed on.
    QCoro::Task<void> stop();
    // Stops, and offers no more channels.
    QCoro::Task<void> dispose();

    bool isStarted() const { return m_started; }

signals:
    // A new central wrote. The channel is a child of the advertiser until the receiver
    // adopts it (setParent(nullptr)).
    void connection(ostrel::link::BlePeripheralChannel* channel);

private:
    void onWrite(const BleWriteRequest& request);
    void onMtu(const std::string& centralId, int mtu);
    void unsubscribe();

    BlePeripheralManager& m_peripheral;
    Delay m_delay;
    std::vector<QMetaObject::Connection> m_subscriptions;
    bool m_started = false;
    bool m_disposed = false;
    QPointer<BlePeripheralChannel> m_current;
};

}  // namespace ostrel::link
