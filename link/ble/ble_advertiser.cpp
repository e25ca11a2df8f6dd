/*
 * Runs the peripheral side of a link: registers one service, advertises it and turns incoming
 * writes into a channel. start waits for the radio, replaces its services and only then subscribes
 * to its signals. From there onWrite creates or reuses m_current and feeds it packets, while onMtu
 * adjusts its packet size. stop cuts the signals first, then closes the channel and withdraws the
 * service.
 */
#include "link/ble/ble_advertiser.h"

#include "common/current_failure.h"
#include "link/ble/ble_ids.h"
#include "link/ble/ble_radio.h"
#include "link/link_log.h"

namespace ostrel::link {

namespace {

BleLocalService dataService() {
    using C = BleLocalCharacteristic;
    return {BleIds::service,
            {{BleIds::toPeripheral, C::write | C::writeWithoutResponse}, {BleIds::toCentral, C::notify}}};
}

}  // namespace

BleAdvertiser::BleAdvertiser(BlePeripheralManager& peripheral, Delay delay, QObject* parent)
    : QObject(parent), m_peripheral(peripheral), m_delay(std::move(delay)) {}

BleAdvertiser::~BleAdvertiser() { unsubscribe(); }

void BleAdvertiser::unsubscribe() {
    for (auto& subscription : m_subscriptions) QObject::disconnect(subscription);
    m_subscriptions.clear();
}

QCoro::Task<void> BleAdvertiser::start(std::optional<std::string> advertiseUuid, std::optional<std::string> displayName) {
    if (m_started) co_return;
    const QPointer<BleAdvertiser> self(this);
    auto waiting = waitForRadio(m_peripheral, m_delay);
    co_await waiting;
    // The advertiser may have been deleted during the wait, and then no member may be touched.
    if (!self) co_return;
    try {
        auto clearing = m_peripheral.removeAllServices();
        co_await clearing;
    } catch (const std::exception&) {
        // Nothing to clear, or the radio refused: adding the service below reports a real failure.
    }
    auto adding = m_peripheral.addService(dataService());
    co_await adding;
    // Earlier connections go first: with two in place, one write would be handled twice.
    unsubscribe();
    m_subscriptions.push_back(connect(&m_peripheral, &BlePeripheralManager::writeRequested, this, &BleAdvertiser::onWrite));
    m_subscriptions.push_back(connect(&m_peripheral, &BlePeripheralManager::mtuChanged, this, &BleAdvertiser::onMtu));
    try {
        m_peripheral.followConnections();
        BleAdvertisement advertisement;
        advertisement.serviceUuids.push_back(advertiseUuid.value_or(BleIds::service));
        advertisement.name = std::move(displayName);
        auto advertising = m_peripheral.startAdvertising(std::move(advertisement));
        co_await advertising;
    } catch (...) {
        // Nothing is recorded, so the next start goes through every step again rather
        // than reporting a service that is not offered.
        unsubscribe();
        throw;
    }
    m_started = true;
}

void BleAdvertiser::onWrite(const BleWriteRequest& request) {
    // A channel is made for the first write, after the old one closed, or when another central
    // writes. If A holds the channel and B writes, A's is closed and B gets a new one.
    if (!m_current || !m_current->isOpen() || m_current->centralId() != request.centralId) {
        if (m_current) m_current->close();
        m_current = new BlePeripheralChannel(m_peripheral, request.centralId, BleIds::toCentral, this);
        if (!m_disposed) emit connection(m_current);
    }
    // Directly connected listeners have already run here. They can therefore attach before the
    // first packet is delivered, but they may also have deleted the channel, hence the guarded
    // pointer.
    const QPointer<BlePeripheralChannel> channel = m_current;
    if (channel && request.characteristic == BleIds::toPeripheral) channel->receivePacket(request.value);
    try {
        // Writes to other characteristics are answered too, although their value is not used.
        m_peripheral.respondToWrite(request.requestId);
    } catch (const std::exception&) {
        qCWarning(lcBle, "answering a Bluetooth write failed: %s", currentFailure().c_str());
    }
}

void BleAdvertiser::onMtu(const std::string&, int mtu) {
    if (m_current) m_current->setPacketSize(packetSizeForMtu(mtu));
}

QCoro::Task<void> BleAdvertiser::stop() {
    unsubscribe();
    if (m_current) {
        const QPointer<BlePeripheralChannel> current = m_current;
        m_current = nullptr;
        auto closing = current->close();
        co_await closing;
    }
    if (m_started) {
        // Cleared before the radio calls, so that a later start runs in full even if one of them
        // fails.
        m_started = false;
        auto stopping = m_peripheral.stopAdvertising();
        co_await stopping;
        auto removing = m_peripheral.removeAllServices();
        co_await removing;
    }
}

QCoro::Task<void> BleAdvertiser::dispose() {
    m_disposed = true;
    auto stopping = stop();
    co_await stopping;
}

}  // namespace ostrel::link
