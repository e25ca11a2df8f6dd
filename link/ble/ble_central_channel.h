#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "link/ble/ble_framing.h"
#include "link/ble/ble_platform.h"
#include "link/rendezvous/delay.h"
#include "link/transport/message_channel.h"

namespace ostrel::link {

// The dialling side of a GATT link: writes to the peer's toPeripheral characteristic
// and reads its toCentral notifications.
class BleCentralChannel final : public MessageChannel {
    Q_OBJECT
public:
    static constexpr const char* kClosedMessage = "channel is closed";
    static constexpr const char* kNotOstrelMessage = "peer is not running Ostrel";
    static constexpr const char* kMissingCharacteristicMessage = "peer's data service lacks a characteristic";
    static constexpr int kFallbackPacketSize = 19;
    static constexpr std::chrono::milliseconds kConnectLimit{20'000};
    static constexpr std::chrono::milliseconds kDiscoverLimit{15'000};
    static constexpr int kWantedMtu = 512;

    // Connects, finds the data service and subscribes. On any failure the link is torn
    // down and the step's error is passed on: BleTimeoutError, BleStateError "peer is not
    // running Ostrel" or a missing characteristic, or the platform's error.
    static QCoro::Task<std::unique_ptr<BleCentralChannel>> connect(BleCentralManager& central, std::string deviceId,
                                                                   Delay delay = realDelay());
    ~BleCentralChannel() override;

    bool isOpen() const override { return m_open; }
    // ChannelError "channel is closed"; a failed write closes the channel and fails.
    QCoro::Task<void> send(WireMessage message) override;
    QCoro::Task<void> close() override;

    const std::string& deviceId() const { return m_deviceId; }
    int packetSize() const { return m_packetSize; }

private:
    BleCentralChannel(BleCentralManager& central, std::string deviceId, int packetSize);
    void shutDown();

    BleCentralManager& m_central;
    std::string m_deviceId;
    int m_packetSize;
    BleReassembler m_reassembler;
    QMetaObject::Connection m_notifications;
    QMetaObject::Connection m_connections;
    bool m_open = true;
};

// The packet size for the platform's maximum write length: that length (at least 2),
// or 19 when the platform reports none.
int packetSizeForWriteLength(int reported);

}  // namespace ostrel::link
