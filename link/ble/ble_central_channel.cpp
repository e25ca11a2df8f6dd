/*
 * Opens and runs the dialling end of a GATT link. connect goes through dialling, MTU request,
 * service discovery and subscription in that order, and returns a channel only when the last step
 * succeeded. Afterwards send splits a message into packets and writes them one by one, while
 * notifications pass through the reassembler to the reader. m_open is the shared switch: close
 * clears it before anything else, so late notifications and repeated closes have no effect.
 */
#include "link/ble/ble_central_channel.h"

#include <algorithm>

#include "link/ble/ble_ids.h"
#include "link/ble/ble_radio.h"
#include "link/transport/channel_error.h"

namespace ostrel::link {

namespace {

// The id is taken by value because the task can outlive the channel that started it.
QCoro::Task<void> disconnectQuietly(BleCentralManager& central, std::string deviceId) {
    try {
        auto leaving = central.disconnectFrom(std::move(deviceId));
        co_await leaving;
    } catch (const std::exception&) {
        // Teardown: the device may already be gone, and nothing is left to undo.
    }
}

QCoro::Task<void> releaseLink(BleCentralManager& central, std::string deviceId) {
    try {
        auto off = central.setNotify(deviceId, BleIds::service, BleIds::toCentral, false);
        co_await off;
    } catch (const std::exception&) {
        // Teardown: the device may already be gone; it is disconnected below all the same.
    }
    auto leaving = disconnectQuietly(central, std::move(deviceId));
    co_await leaving;
}

bool has(const std::vector<std::string>& list, const char* item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

// The floor of 2 is the least that framing accepts, one kind byte and one byte of data. So 0 gives
// 19, 1 gives 2 and 180 stays 180.
int packetSizeForWriteLength(int reported) {
    return reported > 0 ? std::max(2, reported) : BleCentralChannel::kFallbackPacketSize;
}

BleCentralChannel::BleCentralChannel(BleCentralManager& central, std::string deviceId, int packetSize)
    : m_central(central), m_deviceId(std::move(deviceId)), m_packetSize(packetSize) {}

BleCentralChannel::~BleCentralChannel() {
    QObject::disconnect(m_notifications);
    QObject::disconnect(m_connections);
}

QCoro::Task<std::unique_ptr<BleCentralChannel>> BleCentralChannel::connect(BleCentralManager& central,
                                                                           std::string deviceId, Delay delay) {
    std::unique_ptr<BleCentralChannel> channel;
    // The error is kept and rethrown at the end because a coroutine may not co_await inside a
    // catch handler, and the disconnect has to be awaited.
    std::exception_ptr error;
    try {
        auto connecting = withinLimit<void>(central.connectTo(deviceId), kConnectLimit, delay, "connecting");
        co_await connecting;
        try {
            auto asking = central.requestMtu(deviceId, kWantedMtu);
            co_await asking;
        } catch (const std::exception&) {
            // Not every platform negotiates; the write length below says what fits.
        }
        auto discovering = withinLimit<std::vector<BleRemoteService>>(central.discoverServices(deviceId),
                                                                      kDiscoverLimit, delay, "service discovery");
        const std::vector<BleRemoteService> services = co_await discovering;
        const auto data = std::find_if(services.begin(), services.end(),
                                       [](const BleRemoteService& s) { return s.uuid == BleIds::service; });
        if (data == services.end()) throw BleStateError(kNotOstrelMessage);
        if (!has(data->characteristics, BleIds::toPeripheral) || !has(data->characteristics, BleIds::toCentral)) {
            throw BleStateError(kMissingCharacteristicMessage);
        }
        // Asked after the MTU request, so that the length can reflect what was agreed. The packet
        // size then stays fixed for the life of the channel.
        channel.reset(new BleCentralChannel(central, deviceId, packetSizeForWriteLength(central.maximumWriteLength(deviceId))));
        BleCentralChannel* self = channel.get();
        // Notifications name the device, so two links never read each other's packets.
        channel->m_notifications = QObject::connect(
            &central, &BleCentralManager::notified, self,
            [self](const std::string& device, const std::string& characteristic, const Bytes& value) {
                if (device != self->m_deviceId || characteristic != BleIds::toCentral || !self->m_open) return;
                if (auto message = self->m_reassembler.accept(value)) self->deliverMessage(std::move(*message));
            });
        // Without such reports a lost link shows up here only when a write fails.
        if (central.reportsConnections()) {
            channel->m_connections = QObject::connect(&central, &BleCentralManager::connectionChanged, self,
                                                      [self](const std::string& device, bool connected) {
                                                          if (device == self->m_deviceId && !connected) self->close();
                                                      });
        }
        // Enabled after the handler above is connected, so a notification sent at once by the peer
        // is not missed.
        auto subscribing = central.setNotify(deviceId, BleIds::service, BleIds::toCentral, true);
        co_await subscribing;
        co_return channel;
    } catch (...) {
        error = std::current_exception();
    }
    // The channel was never handed out, so it is silenced by hand instead of through close, which
    // would also signal an end to readers and switch the notifications off.
    if (channel) {
        QObject::disconnect(channel->m_notifications);
        QObject::disconnect(channel->m_connections);
        channel->m_open = false;
    }
    auto leaving = disconnectQuietly(central, deviceId);
    co_await leaving;
    std::rethrow_exception(error);
}

QCoro::Task<void> BleCentralChannel::send(WireMessage message) {
    if (!m_open) throw ChannelError(kClosedMessage);
    // All packets are built before the first write, so a message that is too large throws with
    // nothing sent and the channel still open.
    const auto packets = BleFraming::fragment(message, m_packetSize);
    for (const Bytes& packet : packets) {
        try {
            // Each write is awaited before the next, because packets carry no sequence number and
            // the peer rebuilds them in arrival order.
            auto writing = m_central.write(m_deviceId, BleIds::service, BleIds::toPeripheral, packet);
            co_await writing;
        } catch (...) {
            // A write that did not land leaves the peer mid-message: the link is done.
            close();
            throw;
        }
    }
}

QCoro::Task<void> BleCentralChannel::close() {
    if (!m_open) co_return;
    // Cleared before the first suspension and before the reader is told, so a close called from
    // within this one returns at once.
    m_open = false;
    QObject::disconnect(m_notifications);
    QObject::disconnect(m_connections);
    m_reassembler.reset();
    // Local copies, since the members may be gone once deliverEnd returns.
    BleCentralManager& central = m_central;
    const std::string deviceId = m_deviceId;
    // The reader may delete the channel when its stream ends: nothing below uses it.
    deliverEnd();
    auto releasing = releaseLink(central, deviceId);
    co_await releasing;
}

}  // namespace ostrel::link
