/*
 * Keeps what all kinds of pairing run share: the run number behind the tickets, the handle that
 * keeps the controller alive, and the resources a run has opened. Starting or disposing raises the
 * number, which makes earlier tickets stale, but closes nothing; teardown() does the closing and
 * has to be awaited separately.
 */
#include "application/features/pairing/controller/pairing_run.h"

#include <QCoreApplication>
#include <QTimer>

#include "application/features/pairing/controller/pairing_steps.h"
#include "link/ble/qr_bluetooth.h"
#include "link/pairing/device_link.h"
#include "link/rendezvous/connect_ladder.h"
#include "link/rendezvous/purpose_gateway.h"
#include "link/transport/lan_listener.h"

namespace ostrel {

using pairing_steps::quietly;

PairingRun::PairingRun(PairingServices& services, PairingStateHolder& holder)
    : m_services(services), m_holder(holder) {}

// A destructor cannot await, so it marks the run dead for coroutines still waiting, cuts the
// signals and disposes of the advertisement, none of which needs a wait.
PairingRun::~PairingRun() {
    *m_alive = false;
    for (const QMetaObject::Connection& c : m_held.subscriptions) QObject::disconnect(c);
    if (m_held.qrAdvertiser) m_held.qrAdvertiser->dispose();
}

PairingRun::Ticket PairingRun::newRun() {
    ++m_run;
    m_replaceQuestion = PairingReplaceQuestion{};
    return ticket();
}

void PairingRun::dispose() {
    m_disposed = true;
    // No ticket is given out for this number, so the ones already handed out all go stale.
    ++m_run;
}

// The channel is taken from the caller only when the ticket is stale; otherwise it stays where it
// was.
bool PairingRun::stillCurrent(const Ticket& t, std::unique_ptr<link::MessageChannel>& channel) const {
    if (t.current()) return true;
    link::dropChannel(std::move(channel));
    return false;
}

// Diagnostic lines go through the program's debug-print hook, which start-up silences.
// They never carry a code, a device name or anything of the vault.
void PairingRun::log(const char* text) const { qDebug("OSTREL-PAIR %s", text); }

void PairingRun::holdAlive() {
    // Repeated attempts of one join call this again and go on with the handle they already have.
    if (!m_keepAlive) m_keepAlive = m_services.holdAlive();
}

void PairingRun::releaseAlive() {
    // Dropped on the next turn of the event loop: the last handle may take the controller
    // with it, which must not happen in the middle of one of its own steps.
    std::shared_ptr<void> handle = std::move(m_keepAlive);
    if (handle) QTimer::singleShot(0, QCoreApplication::instance(), [handle] {});
}

void PairingRun::recordHistory(const std::optional<QString>& peerName) {
    std::optional<QString> label;
    if (state().transport) label = pairingTransportLabel(*state().transport);
    try {
        m_services.recordLinked(peerName.value_or(QString()).toStdString(), label);
    } catch (...) {
        // The pairing itself has succeeded by now, so a history that cannot be written only leaves
        // a warning.
        qWarning("OSTREL-PAIR the connection history did not take the pairing");
    }
}

// Everything is moved out of the holdings before the first wait. A run that starts during the
// waits finds them empty, and what it puts there is not closed by this call.
QCoro::Task<void> PairingRun::teardown() {
    ++m_held.refreshGeneration;
    for (const QMetaObject::Connection& c : m_held.subscriptions) QObject::disconnect(c);
    m_held.subscriptions.clear();
    std::shared_ptr<link::DeviceLink> link = std::move(m_held.link);
    // A guarded pointer, as the channel is not owned here: it turns null if the channel is deleted
    // during the waits below.
    QPointer<link::MessageChannel> channel = m_held.channel;
    m_held.channel.clear();
    std::unique_ptr<link::LanListener> listener = std::move(m_held.qrListener);
    std::unique_ptr<link::QrAdvertiser> advertiser = std::move(m_held.qrAdvertiser);
    std::unique_ptr<PairingHotspot> hotspot = std::move(m_held.hotspot);
    std::unique_ptr<link::ConnectLadder> ladder = std::move(m_held.ladder);
    m_held.qrOffer.reset();

    if (ladder) {
        QCoro::Task<void> disposing = quietly(ladder->dispose());
        co_await std::move(disposing);
    }
    if (listener) {
        QCoro::Task<void> closing = quietly(listener->close());
        co_await std::move(closing);
        listener.release()->deleteLater();
    }
    if (advertiser) advertiser->dispose();
    if (hotspot) {
        QCoro::Task<void> stopping = quietly(hotspot->stop());
        co_await std::move(stopping);
    }
    if (link) {
        QCoro::Task<void> closing = quietly(link->close());
        co_await std::move(closing);
    }
    // Closing the link may already have closed the channel, so its state is read only now.
    if (channel && channel->isOpen()) {
        QCoro::Task<void> closing = quietly(channel->close());
        co_await std::move(closing);
    }
}

}  // namespace ostrel
