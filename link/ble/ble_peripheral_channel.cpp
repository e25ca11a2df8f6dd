/*
 * Carries whole messages to and from one central over GATT packets: outgoing ones are cut up and
 * notified one after another, incoming writes are collected until a message is complete. Closing
 * is local: it drops a partly received message and delivers the end once.
 */
#include "link/ble/ble_peripheral_channel.h"

#include <algorithm>

#include "link/ble/ble_central_channel.h"
#include "link/transport/channel_error.h"

namespace ostrel::link {

// For example, an MTU of 185 gives 182, while 4 would give 1 and is raised to 2.
int packetSizeForMtu(int mtu) { return std::max(2, mtu - 3); }

BlePeripheralChannel::BlePeripheralChannel(BlePeripheralManager& peripheral, std::string centralId,
                                           std::string toCentral, QObject* parent)
    : MessageChannel(parent),
      m_peripheral(peripheral),
      m_centralId(std::move(centralId)),
      m_toCentral(std::move(toCentral)) {}

QCoro::Task<void> BlePeripheralChannel::send(WireMessage message) {
    if (!m_open) throw ChannelError(BleCentralChannel::kClosedMessage);
    const auto packets = BleFraming::fragment(message, m_packetSize);
    for (const Bytes& packet : packets) {
        auto notifying = m_peripheral.notify(m_centralId, m_toCentral, packet);
        co_await notifying;
    }
}

QCoro::Task<void> BlePeripheralChannel::close() {
    if (!m_open) co_return;
    m_open = false;
    m_reassembler.reset();
    deliverEnd();
}

void BlePeripheralChannel::receivePacket(ByteView packet) {
    if (!m_open) return;
    if (auto message = m_reassembler.accept(packet)) deliverMessage(std::move(*message));
}

}  // namespace ostrel::link
