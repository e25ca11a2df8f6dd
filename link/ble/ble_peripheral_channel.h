#pragma once

#include <string>

#include "link/ble/ble_framing.h"
#include "link/ble/ble_platform.h"
#include "link/transport/message_channel.h"

namespace ostrel::link {

// The accepting side of a GATT link: the advertiser makes one for the central that
// writes to the data service and feeds it that central's packets; it answers by
// notifying on the toCentral characteristic.
class BlePeripheralChannel final : public MessageChannel {
    Q_OBJECT
public:
    static constexpr int kDefaultPacketSize = 19;

    BlePeripheralChannel(BlePeripheralManager& peripheral, std::string centralId, std::string toCentral,
                         QObject* parent = nullptr);

    bool isOpen() const override { return m_open; }
    // ChannelError "channel is closed"; a failed notification fails the send and leaves
    // the channel open.
    QCoro::Task<void> send(WireMessage message) override;
    // Does not disconnect the central.
    QCoro::Task<void> close() override;

    const std::string& centralId() const { return m_centralId; }
    int packetSize() const { return m_packetSize; }
    void setPacketSize(int size) { m_packetSize = size; }
    // One packet the central wrote.
    void receivePacket(ByteView packet);

private:
    BlePeripheralManager& m_peripheral;
    std::string m_centralId;
    std::string m_toCentral;
    int m_packetSize = kDefaultPacketSize;
    BleReassembler m_reassembler;
    bool m_open = true;
};

// The packet size for a reported ATT MTU: the MTU less its 3-byte header, at least 2.
int packetSizeForMtu(int mtu);

}  // namespace ostrel::link
