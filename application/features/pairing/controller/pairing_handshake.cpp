#include "application/features/pairing/controller/pairing.h"

#include <QCoreApplication>
#include <QTimer>

#include "application/core/async/detach.h"
#include "application/features/pairing/controller/pairing_steps.h"
#include "link/lan/connect_ladder.h"
#include "link/lan/purpose_gateway.h"
#include "link/lan/qr_bluetooth.h"
#include "link/pairing/device_link.h"
#include "link/transport/channel_error.h"
#include "link/transport/lan_listener.h"

// A run: its tickets, the link and the code, breaks, tear-down and the end of the
// controller. The automatic join, the hand-over after the confirm, the QR runs and the
// host beacon have files of their own.
namespace ostrel {

using pairing_steps::is;
using pairing_steps::NoTransportReached;
using pairing_steps::PeerDidNotConfirm;
using pairing_steps::quietly;
using pairing_steps::RunEnded;

namespace {

QString withoutWhiteSpace(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (!c.isSpace()) out.append(c);
    }
    return out;
}

}  // namespace

QString Pairing::reconnectingText(int attempt) {
    return QStringLiteral("Connection lost — reconnecting (try %1 of %2)…").arg(attempt).arg(kMaxRetries);
}

QString Pairing::cancelledReconnectingText(int attempt) {
    return QStringLiteral("Your other device cancelled — reconnecting (try %1 of %2)…").arg(attempt).arg(kMaxRetries);
}

Pairing::Pairing(std::shared_ptr<PairingServices> services, QObject* parent)
    : PairingStateHolder(parent), m_services(std::move(services)), m_hostBeacon(*m_services) {}

Pairing::~Pairing() {
    *m_alive = false;
    for (const QMetaObject::Connection& c : m_subscriptions) QObject::disconnect(c);
    if (m_qrAdvertiser) m_qrAdvertiser->dispose();
}

Pairing::Ticket Pairing::newRun() {
    ++m_run;
    m_stale.reset();
    m_replaceAnswered = false;
    return Ticket{m_alive, this, m_run};
}

Pairing::Ticket Pairing::ticket() { return Ticket{m_alive, this, m_run}; }

// Diagnostic lines go through the program's debug-print hook, which start-up silences.
// They never carry a code, a device name or anything of the vault.
void Pairing::log(const char* text) const { qDebug("OSTREL-PAIR %s", text); }

bool Pairing::canAdd() const { return m_services->masterSessionOpen(); }

// ---- The link ----

QCoro::Task<void> Pairing::onLink(Ticket t, std::unique_ptr<link::MessageChannel> channel, bool iConnected,
                                  bool isJoiner, std::optional<Bytes> bindingSecret) {
    QCoro::Task<std::shared_ptr<const link::DeviceIdentity>> gettingIdentity = m_services->identity();
    std::shared_ptr<const link::DeviceIdentity> identity = co_await std::move(gettingIdentity);
    if (!stillCurrent(t, channel)) throw RunEnded();
    QCoro::Task<std::shared_ptr<link::PeerStore>> gettingStore = m_services->peerStore();
    std::shared_ptr<link::PeerStore> store = co_await std::move(gettingStore);
    if (!stillCurrent(t, channel)) throw RunEnded();
    m_channel = channel.get();
    const bool bound = bindingSecret.has_value();
    QCoro::Task<std::unique_ptr<link::DeviceLink>> establishing = link::DeviceLink::establish(
        m_services->backend(), std::move(channel), identity, store,
        iConnected ? link::HandshakeRole::initiator : link::HandshakeRole::responder, std::move(bindingSecret));
    std::shared_ptr<link::DeviceLink> made(co_await std::move(establishing));
    if (!t.current()) {
        QCoro::Task<void> closing = made->close();
        co_await std::move(closing);
        throw RunEnded();
    }
    m_link = made;
    if (bound) {
        // Whoever reached the listener first is not yet the device that read the code:
        // only a peer that proves the session key (into which the code's secret went) is.
        QCoro::Task<void> proving = made->confirmBinding();
        co_await std::move(proving);
        if (!t.current()) throw RunEnded();
    }
    const link::PairedSession& session = made->session();
    log(session.trusted ? "onLink: established, trusted=true" : "onLink: established, trusted=false");
    const QString peerName = QString::fromStdString(session.peerName);
    if (bound) {
        if (isJoiner) {
            detach(this, acceptGuarded(t));
        } else {
            PairingState::Changes changes;
            changes.phase = PairingPhase::confirmAdd;
            changes.peerName = peerName;
            changes.clearError = true;
            publish(state().copyWith(changes));
            breakWhenChannelEnds(t);
        }
        co_return;
    }
    if (session.trusted) {
        QCoro::Task<void> accepting = acceptGuarded(t);
        co_await std::move(accepting);
        co_return;
    }
    PairingState::Changes changes;
    changes.peerName = peerName;
    if (isJoiner) {
        changes.phase = PairingPhase::showCode;
        changes.code = QString::fromStdString(session.shortAuthenticationString);
        publish(state().copyWith(changes));
        detach(this, acceptGuarded(t));
    } else {
        changes.phase = PairingPhase::enterCode;
        publish(state().copyWith(changes));
        breakWhenChannelEnds(t);
    }
}

void Pairing::breakWhenChannelEnds(Ticket t) {
    QPointer<link::MessageChannel> channel = m_channel;
    if (!channel) return;
    auto ended = [this, t] {
        const PairingPhase phase = state().phase;
        if (!t.current() || (phase != PairingPhase::enterCode && phase != PairingPhase::confirmAdd)) return;
        log("onBreak: the other device left while this one waited for its user");
        detach(this, onBreak(t, std::make_exception_ptr(link::ChannelError("the other device left"))));
    };
    if (channel->hasEnded()) {
        QTimer::singleShot(0, this, ended);
        return;
    }
    connect(channel.data(), &link::MessageChannel::incomingEnded, this, ended, Qt::QueuedConnection);
}

QCoro::Task<void> Pairing::handleLink(std::unique_ptr<link::MessageChannel> channel, bool iConnected) {
    if (!channel) co_return;
    // One link at a time, and only a device opened with the master password admits one.
    if (state().busy() || m_disposed || !canAdd()) {
        log("handleLink: refused");
        link::dropChannel(std::move(channel));
        co_return;
    }
    const Ticket t = newRun();
    m_automatic = false;
    holdAlive();
    PairingState fresh;
    fresh.phase = PairingPhase::connecting;
    publish(std::move(fresh));
    QCoro::Task<void> running = breakingOn(t, onLink(t, std::move(channel), iConnected, false, std::nullopt));
    co_await std::move(running);
}

QCoro::Task<bool> Pairing::submitCode(QString text) {
    if (!m_link || state().isJoiner) co_return false;
    const link::PairedSession& session = m_link->session();
    const bool codeNeeded = !session.trusted && !session.bound;
    const QString expected = codeNeeded ? QString::fromStdString(session.shortAuthenticationString) : QString();
    if (withoutWhiteSpace(text) != withoutWhiteSpace(expected)) {
        log("submitCode: no match");
        co_return false;
    }
    QCoro::Task<void> accepting = acceptGuarded(ticket());
    co_await std::move(accepting);
    co_return true;
}

QCoro::Task<void> Pairing::accept() {
    QCoro::Task<void> accepting = acceptGuarded(ticket());
    co_await std::move(accepting);
}

QCoro::Task<void> Pairing::answerReplace(bool replace) {
    if (state().phase != PairingPhase::confirmAdd || !m_stale) co_return;
    if (!replace) {
        QCoro::Task<void> cancelling = cancel();
        co_await std::move(cancelling);
        co_return;
    }
    m_replaceAnswered = true;
    QCoro::Task<void> accepting = acceptGuarded(ticket());
    co_await std::move(accepting);
}

QCoro::Task<void> Pairing::acceptGuarded(Ticket t) { return breakingOn(t, acceptRun(t)); }

QCoro::Task<void> Pairing::breakingOn(Ticket t, QCoro::Task<void> work) {
    std::exception_ptr failure;
    try {
        co_await std::move(work);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        QCoro::Task<void> breaking = onBreak(t, failure);
        co_await std::move(breaking);
    }
}

// ---- Breaks and tear-down ----

QCoro::Task<void> Pairing::onBreak(Ticket t, std::exception_ptr error) {
    if (!*t.alive) co_return;
    if (m_disposed) {
        QCoro::Task<void> tearing = teardown();
        co_await std::move(tearing);
        co_return;
    }
    // A run that was cancelled or replaced has been torn down by whoever ended it.
    if (!t.current() || is<RunEnded>(error)) co_return;
    const PairingPhase phase = state().phase;
    if (phase == PairingPhase::awaitingPassword || phase == PairingPhase::done) co_return;
    const BreakCause cause = is<PeerDidNotConfirm>(error)    ? BreakCause::peerDidNotConfirm
                             : is<NoTransportReached>(error) ? BreakCause::unreachable
                                                             : BreakCause::dropped;
    log(cause == BreakCause::peerDidNotConfirm ? "onBreak: peer did not confirm"
        : cause == BreakCause::unreachable     ? "onBreak: no transport reached the other device"
                                               : "onBreak: connection dropped");
    QCoro::Task<void> tearing = teardown();
    co_await std::move(tearing);
    if (!t.current()) co_return;
    if (state().isJoiner && m_automatic && m_retryCount < kMaxRetries) {
        ++m_retryCount;
        m_peerCancelled = cause == BreakCause::peerDidNotConfirm;
        QCoro::Task<void> pausing = m_services->wait(kRetryPause);
        co_await std::move(pausing);
        // A cancel during the pause ends the join here.
        if (!t.current()) co_return;
        QCoro::Task<void> attempt = attemptJoin(t);
        co_await std::move(attempt);
        co_return;
    }
    if (!state().isJoiner) {
        m_automatic = false;
        publish(PairingState{});
        releaseAlive();
        co_return;
    }
    PairingState::Changes changes;
    changes.phase = PairingPhase::failed;
    changes.error = cause == BreakCause::peerDidNotConfirm ? kPeerDidNotConfirm
                    : cause == BreakCause::unreachable     ? kCouldNotReach
                                                           : kConnectionDropped;
    publish(state().copyWith(changes));
    releaseAlive();
}

QCoro::Task<void> Pairing::teardown() {
    ++m_refreshGeneration;
    for (const QMetaObject::Connection& c : m_subscriptions) QObject::disconnect(c);
    m_subscriptions.clear();
    std::shared_ptr<link::DeviceLink> link = std::move(m_link);
    QPointer<link::MessageChannel> channel = m_channel;
    m_channel.clear();
    std::unique_ptr<link::LanListener> listener = std::move(m_qrListener);
    std::unique_ptr<link::QrAdvertiser> advertiser = std::move(m_qrAdvertiser);
    std::unique_ptr<PairingHotspot> hotspot = std::move(m_runHotspot);
    std::unique_ptr<link::ConnectLadder> ladder = std::move(m_ladder);
    m_qrShow.reset();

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
    if (channel && channel->isOpen()) {
        QCoro::Task<void> closing = quietly(channel->close());
        co_await std::move(closing);
    }
}

QCoro::Task<void> Pairing::cancel() {
    log("cancel");
    // A new device that waits for this one's answer hears "no" rather than a dropped
    // link, so it can tell its user that the other side cancelled.
    const PairingPhase phase = state().phase;
    QPointer<link::MessageChannel> waiting =
        m_link && !state().isJoiner && (phase == PairingPhase::enterCode || phase == PairingPhase::confirmAdd)
            ? m_channel
            : QPointer<link::MessageChannel>();
    newRun();
    m_automatic = false;
    const std::shared_ptr<bool> alive = m_alive;
    if (waiting && waiting->isOpen()) {
        QCoro::Task<void> declining = quietly(waiting->send(link::WireMessage{link::DeviceLink::kDeclineMessage, {}}));
        co_await std::move(declining);
        if (!*alive) co_return;
    }
    QCoro::Task<void> tearing = teardown();
    co_await std::move(tearing);
    if (!*alive) co_return;
    publish(PairingState{});
    releaseAlive();
}

void Pairing::resetForNewSession() {
    const PairingPhase phase = state().phase;
    if (phase != PairingPhase::idle && phase != PairingPhase::done && phase != PairingPhase::failed) return;
    publish(PairingState{});
}

QCoro::Task<void> Pairing::dispose() {
    m_disposed = true;
    m_hostBeacon.dispose();
    ++m_run;
    const std::shared_ptr<bool> alive = m_alive;
    QCoro::Task<void> tearing = teardown();
    co_await std::move(tearing);
    if (!*alive) co_return;
    QCoro::Task<void> stopping = stopHostBeacon();
    co_await std::move(stopping);
}

void Pairing::holdAlive() {
    if (!m_keepAlive) m_keepAlive = m_services->holdAlive();
}

void Pairing::releaseAlive() {
    // Dropped on the next turn of the event loop: the last handle may take this
    // controller with it, which must not happen in the middle of one of its own steps.
    std::shared_ptr<void> handle = std::move(m_keepAlive);
    if (handle) QTimer::singleShot(0, QCoreApplication::instance(), [handle] {});
}

void Pairing::recordHistory(const std::optional<QString>& peerName) {
    std::optional<QString> label;
    if (state().transport) label = pairingTransportLabel(*state().transport);
    try {
        m_services->recordLinked(peerName.value_or(QString()).toStdString(), label);
    } catch (...) {
        qWarning("OSTREL-PAIR the connection history did not take the pairing");
    }
}

// ---- Host beacon ----

QCoro::Task<void> Pairing::startHostBeacon() { return m_hostBeacon.start(); }

QCoro::Task<void> Pairing::stopHostBeacon() { return m_hostBeacon.stop(); }

}  // namespace ostrel
