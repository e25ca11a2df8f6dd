/*
 * Finds nearby devices over the LAN and Bluetooth LE and publishes them as one list.
 * startDiscovery reads the identity, browses the LAN and then starts the Bluetooth scan; results
 * from both go through m_devices and publishPeers into the shared state. The holder is the
 * receiver of both connections, so they are cut explicitly before either source is disposed of.
 */
#include "application/features/sharing/controller/sharing_discovery.h"

#include <QPointer>

#include "application/core/async/detach.h"
#include "application/features/sharing/controller/finish_quietly.h"
#include "application/features/sharing/controller/sharing.h"
#include "application/features/sharing/controller/sharing_context.h"
#include "link/ble/ble_scanner.h"
#include "link/lan/lan_discovery.h"

namespace ostrel {

SharingDiscovery::~SharingDiscovery() {
    // The lambdas capture this part, but the holder as receiver is still there, so the connections
    // would not end by themselves here.
    QObject* holder = &m_context.holder();
    if (m_lanDiscovery) m_lanDiscovery->disconnect(holder);
    if (m_bleScanner) m_bleScanner->disconnect(holder);
    detach(nullptr, finishQuietly(std::move(m_lanDiscovery), [](link::LanDiscovery& d) { return d.dispose(); }));
    detach(nullptr, finishQuietly(std::move(m_bleScanner), [](link::BleScanner& s) { return s.dispose(); }));
}

QCoro::Task<> SharingDiscovery::startDiscovery() {
    // m_starting covers the wait for the identity, when neither source exists yet and a second
    // call would otherwise pass.
    if (m_lanDiscovery || m_bleScanner || m_starting) co_return;
    m_starting = true;
    m_devices.clear();
    // Peers of an earlier run are cleared at once, so that the screen does not offer them while
    // the new search begins.
    m_context.update({.stage = SharingStage::discovering, .peers = std::vector<FoundDevice>()});
    QPointer<SharingController> self(&m_context.holder());
    std::shared_ptr<const link::DeviceIdentity> identity;
    try {
        auto identifying = m_context.services().identity();
        identity = co_await std::move(identifying);
    } catch (...) {
        // Without this reset a failed identity read would block every later start.
        if (self) m_starting = false;
        throw;
    }
    if (!self) co_return;
    try {
        std::shared_ptr<link::LanDiscovery> discovery =
            m_context.services().makeLanDiscovery(identity->displayName, identity->fingerprint());
        if (discovery) {
            QObject::connect(discovery.get(), &link::LanDiscovery::peersChanged, &m_context.holder(),
                             [this](const std::vector<link::DiscoveredPeer>& peers) { onLanPeers(peers); });
            // Stored before browsing is awaited, so that a stop meanwhile can take it; the local
            // pointer keeps the object alive for the rest of this block.
            m_lanDiscovery = discovery;
            auto browsing = discovery->browse();
            co_await std::move(browsing);
        }
    } catch (...) {
        // Only the Bluetooth list, then.
    }
    if (!self) co_return;
    m_starting = false;
    startBleScan();
}

void SharingDiscovery::startBleScan() {
    if (!m_bleScanner) {
        link::BleCentralManager* central = m_context.services().bleCentral();
        // Without a Bluetooth central the list holds LAN devices only.
        if (!central) return;
        m_bleScanner = std::make_shared<link::BleScanner>(*central);
        QObject::connect(m_bleScanner.get(), &link::BleScanner::peers, &m_context.holder(),
                         [this](const std::vector<link::BleDiscovery>& devices) { onBlePeers(devices); });
    }
    // A scan that cannot start keeps its scanner, so that the next refresh tries again.
    detach(&m_context.holder(), finishQuietly(m_bleScanner, [](link::BleScanner& s) { return s.start(); }));
}

void SharingDiscovery::onLanPeers(const std::vector<link::DiscoveredPeer>& peers) {
    m_devices.putLan(peers);
    publishPeers();
}

void SharingDiscovery::onBlePeers(const std::vector<link::BleDiscovery>& devices) {
    m_devices.putBle(devices);
    publishPeers();
}

void SharingDiscovery::publishPeers() {
    // Results that come in another stage stay in m_devices and leave the state alone, so a running
    // session or an open request is not disturbed.
    if (m_context.state().stage != SharingStage::discovering) return;
    m_context.update({.peers = m_devices.peers()});
}

// Stopping first is needed: startDiscovery does nothing while either source is still held.
QCoro::Task<> SharingDiscovery::refreshDiscovery() {
    auto stopping = stopDiscovery();
    co_await std::move(stopping);
    auto starting = startDiscovery();
    co_await std::move(starting);
}

QCoro::Task<> SharingDiscovery::stopDiscovery() {
    // Both are taken out of the members before the first wait, so that the sources count as gone
    // at once and a second stop does not dispose of them again.
    std::shared_ptr<link::LanDiscovery> lan = std::move(m_lanDiscovery);
    std::shared_ptr<link::BleScanner> ble = std::move(m_bleScanner);
    m_devices.clear();
    if (lan) lan->disconnect(&m_context.holder());
    if (ble) ble->disconnect(&m_context.holder());
    auto disposingLan = finishQuietly(lan, [](link::LanDiscovery& d) { return d.dispose(); });
    co_await std::move(disposingLan);
    auto disposingBle = finishQuietly(ble, [](link::BleScanner& s) { return s.dispose(); });
    co_await std::move(disposingBle);
}

}  // namespace ostrel
