#include "application/features/sharing/controller/sharing.h"

#include <QNetworkInterface>
#include <QPointer>

#include "application/core/async/detach.h"
#include "application/features/sharing/controller/finish_quietly.h"
#include "application/features/sharing/controller/incoming_request.h"
#include "link/ble/ble_advertiser.h"
#include "link/ble/ble_scanner.h"
#include "link/lan/lan_discovery.h"
#include "link/lan/presence.h"
#include "link/share/session_runner.h"
#include "link/transport/lan_listener.h"

namespace ostrel {

std::vector<std::string> SharingServices::interfaceAddresses() {
    std::vector<std::string> addresses;
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const auto& interface : interfaces) {
        if (interface.flags().testFlag(QNetworkInterface::IsLoopBack)) continue;
        for (const auto& entry : interface.addressEntries()) {
            const QHostAddress ip = entry.ip();
            if (ip.isLoopback() || ip.isLinkLocal()) continue;
            addresses.push_back(ip.toString().toStdString());
        }
    }
    return addresses;
}

SharingController::SharingController(std::shared_ptr<SharingServices> services, QObject* parent)
    : QObject(parent), m_services(std::move(services)), m_noGateway(std::make_unique<link::NoPurposeGateway>()) {
    m_senderCheck.setInterval(std::chrono::milliseconds(500));
    connect(&m_senderCheck, &QTimer::timeout, this, &SharingController::checkPendingSender);
}

SharingController::~SharingController() {
    // Nothing here is awaited: each part is closed by a task that keeps it alive until it
    // is done, and no callback reaches this holder any more.
    disconnect();
    for (QObject* part : std::initializer_list<QObject*>{m_presence.get(), m_lanDiscovery.get(), m_bleScanner.get(),
                                                         m_runner.get(), m_listener.get(), m_advertiser.get(),
                                                         m_qrChannel.get(), m_pending.get()}) {
        if (part) part->disconnect(this);
    }
    detach(nullptr, finishQuietly(std::move(m_runner), [](link::SessionRunner& r) { return r.close(); }));
    detach(nullptr, finishQuietly(std::move(m_qrChannel), [](link::MessageChannel& c) { return c.close(); }));
    detach(nullptr, finishQuietly(std::move(m_lanDiscovery), [](link::LanDiscovery& d) { return d.dispose(); }));
    detach(nullptr, finishQuietly(std::move(m_bleScanner), [](link::BleScanner& s) { return s.dispose(); }));
    detach(nullptr, finishQuietly(std::move(m_presence), [](link::SharingPresence& p) { return p.dispose(); }));
    detach(nullptr, finishQuietly(std::move(m_listener), [](link::LanListener& l) { return l.close(); }));
    detach(nullptr, finishQuietly(std::move(m_advertiser), [](link::BleAdvertiser& a) { return a.dispose(); }));
    link::dropChannel(std::move(m_pending));
    dropUnopened();
}

void SharingController::setState(SharingState next) {
    SharingState previous = std::exchange(m_state, std::move(next));
    emit changed(previous);
}

// ---- Presence ----

QCoro::Task<> SharingController::goOnline() {
    if (m_presence || m_goingOnline || m_receiveActive) co_return;
    m_goingOnline = true;
    QPointer<SharingController> self(this);
    try {
        auto reading = m_services->discoverable();
        const bool discoverable = co_await std::move(reading);
        if (!self) co_return;
        if (discoverable && !m_receiveActive) {
            auto identifying = m_services->identity();
            const std::shared_ptr<const link::DeviceIdentity> identity = co_await std::move(identifying);
            if (!self) co_return;
            std::shared_ptr<link::Rendezvous> rendezvous = m_services->makeRendezvous(
                link::RendezvousOptions{std::nullopt, identity->displayName, identity->fingerprint(), kServiceType});
            link::PurposeGateway* gateway = m_services->purposeGateway();
            auto presence = std::make_shared<link::SharingPresence>(gateway ? *gateway : *m_noGateway,
                                                                    std::move(rendezvous));
            connect(presence.get(), &link::SharingPresence::incoming, this, &SharingController::onIncomingChannel);
            m_presence = presence;
            auto starting = presence->start();
            co_await std::move(starting);
        }
    } catch (...) {
        // Not reachable this time; the next resume tries again.
    }
    if (self) m_goingOnline = false;
}

QCoro::Task<> SharingController::goOffline() {
    QPointer<SharingController> self(this);
    std::shared_ptr<link::SharingPresence> presence = std::move(m_presence);
    if (presence) {
        presence->disconnect(this);
        auto disposing = finishQuietly(presence, [](link::SharingPresence& p) { return p.dispose(); });
        co_await std::move(disposing);
        if (!self) co_return;
    }
    auto stopping = stopSession();
    co_await std::move(stopping);
    if (!self) co_return;
    discardPending();
    dropUnopened();
}

// ---- Discovery ----

QCoro::Task<> SharingController::startDiscovery() {
    if (m_lanDiscovery || m_bleScanner || m_discoveryStarting) co_return;
    m_discoveryStarting = true;
    m_devices.clear();
    update({.stage = SharingStage::discovering, .peers = std::vector<FoundDevice>()});
    QPointer<SharingController> self(this);
    std::shared_ptr<const link::DeviceIdentity> identity;
    try {
        auto identifying = m_services->identity();
        identity = co_await std::move(identifying);
    } catch (...) {
        if (self) m_discoveryStarting = false;
        throw;
    }
    if (!self) co_return;
    try {
        std::shared_ptr<link::LanDiscovery> discovery =
            m_services->makeLanDiscovery(identity->displayName, identity->fingerprint());
        if (discovery) {
            connect(discovery.get(), &link::LanDiscovery::peersChanged, this, &SharingController::onLanPeers);
            m_lanDiscovery = discovery;
            auto browsing = discovery->browse();
            co_await std::move(browsing);
        }
    } catch (...) {
        // Only the Bluetooth list, then.
    }
    if (!self) co_return;
    m_discoveryStarting = false;
    startBleScan();
}

void SharingController::startBleScan() {
    if (!m_bleScanner) {
        link::BleCentralManager* central = m_services->bleCentral();
        if (!central) return;
        m_bleScanner = std::make_shared<link::BleScanner>(*central);
        connect(m_bleScanner.get(), &link::BleScanner::peers, this, &SharingController::onBlePeers);
    }
    // A scan that cannot start keeps its scanner, so that the next refresh tries again.
    detach(this, finishQuietly(m_bleScanner, [](link::BleScanner& s) { return s.start(); }));
}

void SharingController::onLanPeers(const std::vector<link::DiscoveredPeer>& peers) {
    m_devices.putLan(peers);
    publishPeers();
}

void SharingController::onBlePeers(const std::vector<link::BleDiscovery>& devices) {
    m_devices.putBle(devices);
    publishPeers();
}

void SharingController::publishPeers() {
    if (m_state.stage != SharingStage::discovering) return;
    update({.peers = m_devices.peers()});
}

QCoro::Task<> SharingController::refreshDiscovery() {
    auto stopping = stopDiscovery();
    co_await std::move(stopping);
    auto starting = startDiscovery();
    co_await std::move(starting);
}

QCoro::Task<> SharingController::stopDiscovery() {
    std::shared_ptr<link::LanDiscovery> lan = std::move(m_lanDiscovery);
    std::shared_ptr<link::BleScanner> ble = std::move(m_bleScanner);
    m_devices.clear();
    if (lan) lan->disconnect(this);
    if (ble) ble->disconnect(this);
    auto disposingLan = finishQuietly(lan, [](link::LanDiscovery& d) { return d.dispose(); });
    co_await std::move(disposingLan);
    auto disposingBle = finishQuietly(ble, [](link::BleScanner& s) { return s.dispose(); });
    co_await std::move(disposingBle);
}

QCoro::Task<> SharingController::stop() {
    QPointer<SharingController> self(this);
    auto stoppingDiscovery = stopDiscovery();
    co_await std::move(stoppingDiscovery);
    if (!self) co_return;
    auto stoppingSession = stopSession();
    co_await std::move(stoppingSession);
    if (!self) co_return;
    auto stoppingQr = stopQrSession();
    co_await std::move(stoppingQr);
    if (!self) co_return;
    if (m_state.stage != SharingStage::incomingRequest) setState(SharingState::initial());
}

// ---- Teardown steps ----

QCoro::Task<> SharingController::stopSession() {
    ++m_sessionGeneration;
    m_nodeIds.clear();
    m_qrSession = false;
    std::shared_ptr<link::SessionRunner> runner = std::move(m_runner);
    if (!runner) co_return;
    runner->disconnect(this);
    auto closing = finishQuietly(runner, [](link::SessionRunner& r) { return r.close(); });
    co_await std::move(closing);
}

QCoro::Task<> SharingController::stopQrSession() {
    std::shared_ptr<link::MessageChannel> channel = std::move(m_qrChannel);
    m_transferCode.reset();
    m_qrSession = false;
    if (!channel) co_return;
    channel->disconnect(this);
    auto closing = finishQuietly(channel, [](link::MessageChannel& c) { return c.close(); });
    co_await std::move(closing);
}

void SharingController::discardPending() {
    m_senderCheck.stop();
    link::dropChannel(std::move(m_pending));
}

}  // namespace ostrel
