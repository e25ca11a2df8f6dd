/*
 * Brings this device online and offline for incoming shares and shuts the sharing parts down in
 * order. goOnline builds a presence from the services and routes its incoming channels to the
 * inbox; goOffline takes that presence away, stops the session and empties the inbox. The holder
 * may be destroyed during any wait, so each coroutine checks a QPointer to it before touching
 * members again.
 */
#include "application/features/sharing/controller/sharing.h"

#include <QNetworkInterface>
#include <QPointer>

#include "application/core/async/detach.h"
#include "application/features/sharing/controller/finish_quietly.h"
#include "link/rendezvous/presence.h"

namespace ostrel {

// Skips loopback interfaces as a whole, then loopback and link-local addresses on the others; one
// interface may add several addresses.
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
    : QObject(parent), m_services(std::move(services)), m_noGateway(std::make_unique<link::NoPurposeGateway>()) {}

SharingController::~SharingController() {
    // Nothing here is awaited: each part is closed by a task that keeps it alive until it
    // is done, and no callback reaches this holder any more. The parts close theirs as
    // they go.
    disconnect();
    // The presence may outlive this holder while it is disposed of, so its signal must no longer
    // reach the lambda that captured this.
    if (m_presence) m_presence->disconnect(this);
    detach(nullptr, finishQuietly(std::move(m_presence), [](link::SharingPresence& p) { return p.dispose(); }));
}

// ---- Presence ----

QCoro::Task<> SharingController::goOnline() {
    // m_presence is set only after two waits; m_goingOnline covers that gap, so a second call
    // cannot build a second presence.
    if (m_presence || m_goingOnline || m_qrReceive.active()) co_return;
    m_goingOnline = true;
    QPointer<SharingController> self(this);
    try {
        auto reading = m_services->discoverable();
        const bool discoverable = co_await std::move(reading);
        if (!self) co_return;
        // Asked again because a QR receive may have begun while the setting was read.
        if (discoverable && !m_qrReceive.active()) {
            auto identifying = m_services->identity();
            const std::shared_ptr<const link::DeviceIdentity> identity = co_await std::move(identifying);
            if (!self) co_return;
            std::shared_ptr<link::Rendezvous> rendezvous = m_services->makeRendezvous(
                link::RendezvousOptions{std::nullopt, identity->displayName, identity->fingerprint(), kServiceType});
            link::PurposeGateway* gateway = m_services->purposeGateway();
            // The presence takes its gateway by reference, so m_noGateway stands in when the
            // services have none.
            auto presence = std::make_shared<link::SharingPresence>(gateway ? *gateway : *m_noGateway,
                                                                    std::move(rendezvous));
            connect(presence.get(), &link::SharingPresence::incoming, this,
                    [this](link::MessageChannel* channel) { m_inbox.onIncomingChannel(channel); });
            // Stored before the start is awaited, so that a goOffline in the meantime finds it and
            // disposes of it; the local pointer keeps it alive until then.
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
    // Taken out of the member before the first wait, so a second goOffline does not dispose of it
    // again.
    std::shared_ptr<link::SharingPresence> presence = std::move(m_presence);
    if (presence) {
        presence->disconnect(this);
        auto disposing = finishQuietly(presence, [](link::SharingPresence& p) { return p.dispose(); });
        co_await std::move(disposing);
        if (!self) co_return;
    }
    auto stopping = m_session.stop();
    co_await std::move(stopping);
    if (!self) co_return;
    m_inbox.discardPending();
    m_inbox.dropUnopened();
}

QCoro::Task<> SharingController::stop() {
    QPointer<SharingController> self(this);
    auto stoppingDiscovery = m_discovery.stopDiscovery();
    co_await std::move(stoppingDiscovery);
    if (!self) co_return;
    auto stoppingSession = m_session.stop();
    co_await std::move(stoppingSession);
    if (!self) co_return;
    auto stoppingQr = m_qrReceive.stopQrSession();
    co_await std::move(stoppingQr);
    if (!self) co_return;
    // An incoming request still waits in the inbox, which nothing above empties, so its state has
    // to stay for the user to answer.
    if (state().stage != SharingStage::incomingRequest) m_context.setState(SharingState::initial());
}

}  // namespace ostrel
