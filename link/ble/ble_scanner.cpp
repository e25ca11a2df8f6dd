/*
 * Keeps a list of the devices that advertise one service, built from the sightings of a radio
 * shared with other consumers. start waits for the radio, subscribes and then starts discovery;
 * each matching sighting updates the list and emits it whole. stop gives the discovery back and
 * clears the list and its index together.
 */
#include "link/ble/ble_scanner.h"

#include <algorithm>

#include <QPointer>

#include "link/ble/ble_radio.h"

namespace ostrel::link {

BleScanner::BleScanner(BleCentralManager& central, Delay delay, QObject* parent)
    : QObject(parent), m_central(central), m_delay(std::move(delay)) {}

// A destructor cannot await, so the stop is only launched here, and only when this scanner holds a
// start of the shared discovery.
BleScanner::~BleScanner() {
    QObject::disconnect(m_subscription);
    if (m_discovering) m_central.stopDiscovery();
}

QCoro::Task<void> BleScanner::start(std::string serviceUuid) {
    if (m_subscription) co_return;
    // The wait for the radio can take seconds, in which the scanner may be destroyed; members may
    // be touched again only after this pointer is checked.
    const QPointer<BleScanner> self(this);
    auto waiting = waitForRadio(m_central, m_delay);
    co_await waiting;
    if (!self || m_subscription) co_return;  // gone, or another start got there first  // another start got there during the wait
    m_service = std::move(serviceUuid);
    // Subscribed before discovery starts, so that the first sightings are not missed.
    m_subscription = connect(&m_central, &BleCentralManager::advertisementSeen, this, &BleScanner::onSeen);
    auto starting = m_central.startDiscovery();
    co_await starting;
    m_discovering = true;
}

void BleScanner::onSeen(const BleAdvertisementEvent& event) {
    // The radio is shared: other consumers' scans bring every device nearby here.
    if (std::find(event.serviceUuids.begin(), event.serviceUuids.end(), m_service) == event.serviceUuids.end()) return;
    BleDiscovery seen{kUnnamed, event.deviceId, event.rssi};
    // A device first seen without a name is listed as "Nearby device". Once it advertises "Desk"
    // it keeps that name through later nameless sightings, while its rssi follows each one.
    const auto known = m_index.find(event.deviceId);
    if (event.name && !event.name->empty()) {
        seen.name = *event.name;
    } else if (known != m_index.end()) {
        seen.name = m_list[known->second].name;
    }
    if (known == m_index.end()) {
        // The size before the push is the new entry's position. Positions stay valid because
        // entries are replaced in place and never removed singly.
        m_index.emplace(event.deviceId, m_list.size());
        m_list.push_back(std::move(seen));
    } else {
        m_list[known->second] = std::move(seen);
    }
    if (!m_disposed) emit peers(m_list);
}

QCoro::Task<void> BleScanner::stop() {
    QObject::disconnect(m_subscription);
    m_subscription = {};
    if (m_discovering) {
        // Cleared before the await, so that a second stop or the destructor does not give the same
        // start back twice.
        m_discovering = false;
        try {
            auto stopping = m_central.stopDiscovery();
            co_await stopping;
        } catch (const std::exception&) {
            // Stopping: a radio that refuses has stopped discovering anyway.
        }
    }
    m_list.clear();
    m_index.clear();
}

QCoro::Task<void> BleScanner::dispose() {
    auto stopping = stop();
    co_await stopping;
    m_disposed = true;
}

}  // namespace ostrel::link
