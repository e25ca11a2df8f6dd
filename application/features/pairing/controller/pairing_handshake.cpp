/*
 * Turns a reached channel into an authenticated link and steers the run to the confirm, or to its
 * break. `onLink` sets up the link and picks the way on: a QR-bound or code run waits for the
 * adding device's user, while a trusted peer goes straight to the confirm. The confirm goes
 * through `acceptGuarded`, which hands over to `PairingHandover` and sends failures to `onBreak`.
 * There an automatic join may try again; otherwise the run ends. Tickets tie each step to its run,
 * so `newRun` makes the steps of an earlier one stop at their next check.
 */
#include "application/features/pairing/controller/pairing_handshake.h"

#include <QTimer>

#include "application/core/async/detach.h"
#include "application/features/pairing/controller/pairing_handover.h"
#include "application/features/pairing/controller/pairing_steps.h"
#include "link/pairing/device_link.h"
#include "link/rendezvous/purpose_gateway.h"
#include "link/transport/channel_error.h"

namespace ostrel {

using pairing_steps::is;
using pairing_steps::NoTransportReached;
using pairing_steps::PeerDidNotConfirm;
using pairing_steps::quietly;
using pairing_steps::RunEnded;
namespace {

// Applied to both the typed and the expected code, so grouping does not matter: "123 456" and
// "123456" compare equal.
QString withoutWhiteSpace(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (!c.isSpace()) out.append(c);
    }
    return out;
}

}  // namespace

QCoro::Task<void> PairingHandshake::onLink(Ticket t, std::unique_ptr<link::MessageChannel> channel, bool iConnected,
                                          bool isJoiner, std::optional<Bytes> bindingSecret) {
    QCoro::Task<std::shared_ptr<const link::DeviceIdentity>> gettingIdentity = m_run.services().identity();
    std::shared_ptr<const link::DeviceIdentity> identity = co_await std::move(gettingIdentity);
    // `RunEnded` is the quiet way out: `onBreak` returns on it without a message or a retry.
    if (!m_run.stillCurrent(t, channel)) throw RunEnded();
    QCoro::Task<std::shared_ptr<link::PeerStore>> gettingStore = m_run.services().peerStore();
    std::shared_ptr<link::PeerStore> store = co_await std::move(gettingStore);
    if (!m_run.stillCurrent(t, channel)) throw RunEnded();
    // Noted before the move below, which leaves `channel` empty. `cancel` and
    // `breakWhenChannelEnds` reach the channel through this pointer.
    m_run.held().channel = channel.get();
    const bool bound = bindingSecret.has_value();
    QCoro::Task<std::unique_ptr<link::DeviceLink>> establishing = link::DeviceLink::establish(
        m_run.services().backend(), std::move(channel), identity, store,
        iConnected ? link::HandshakeRole::initiator : link::HandshakeRole::responder, std::move(bindingSecret));
    std::shared_ptr<link::DeviceLink> made(co_await std::move(establishing));
    // The run ended during the handshake. The new link is not in `held()` yet, so whoever ended
    // the run could not close it; it has to be closed here.
    if (!t.current()) {
        QCoro::Task<void> closing = made->close();
        co_await std::move(closing);
        throw RunEnded();
    }
    // Must be set before the confirm starts: `acceptRun` returns at once when no link is held.
    m_run.held().link = made;
    if (bound) {
        // Whoever reached the listener first is not yet the device that read the code:
        // only a peer that proves the session key (into which the code's secret went) is.
        QCoro::Task<void> proving = made->confirmBinding();
        co_await std::move(proving);
        if (!t.current()) throw RunEnded();
    }
    const link::PairedSession& session = made->session();
    m_run.log(session.trusted ? "onLink: established, trusted=true" : "onLink: established, trusted=false");
    const QString peerName = QString::fromStdString(session.peerName);
    if (bound) {
        if (isJoiner) {
            // The new device has no question of its own to ask and goes to the confirm. Detached,
            // so `onLink` returns instead of waiting for the other device's user.
            detach(&m_run.holder(), acceptGuarded(t));
        } else {
            PairingState::Changes changes;
            changes.phase = PairingPhase::confirmAdd;
            changes.peerName = peerName;
            changes.clearError = true;
            m_run.change(changes);
            breakWhenChannelEnds(t);
        }
        co_return;
    }
    // Neither side shows or asks for a code here. The adding device may still stop in `acceptRun`
    // to ask about replacing a member.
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
        m_run.change(changes);
        // The confirm already runs while the code is on screen; it completes once the other user
        // has typed the code and that side confirms too.
        detach(&m_run.holder(), acceptGuarded(t));
    } else {
        changes.phase = PairingPhase::enterCode;
        m_run.change(changes);
        breakWhenChannelEnds(t);
    }
}

void PairingHandshake::breakWhenChannelEnds(Ticket t) {
    QPointer<link::MessageChannel> channel = m_run.held().channel;
    if (!channel) return;
    // Checked when it fires, not when it is set up: the user may have gone on by then, and in
    // `transferring` the hand-over uses the link and meets its end itself.
    auto ended = [this, t] {
        const PairingPhase phase = m_run.state().phase;
        if (!t.current() || (phase != PairingPhase::enterCode && phase != PairingPhase::confirmAdd)) return;
        m_run.log("onBreak: the other device left while this one waited for its user");
        detach(&m_run.holder(), onBreak(t, std::make_exception_ptr(link::ChannelError("the other device left"))));
    };
    // The end came before the connection below was made, so its signal would be missed. The zero
    // timer still runs the handler from the event loop, not inside this call.
    if (channel->hasEnded()) {
        QTimer::singleShot(0, &m_run.holder(), ended);
        return;
    }
    // Queued, so the break, which tears the run down, does not run inside the channel's own
    // signal.
    QObject::connect(channel.data(), &link::MessageChannel::incomingEnded, &m_run.holder(), ended,
                     Qt::QueuedConnection);
}

QCoro::Task<void> PairingHandshake::handleLink(std::unique_ptr<link::MessageChannel> channel, bool iConnected) {
    if (!channel) co_return;
    // One link at a time, and only a device opened with the master password admits one.
    if (m_run.state().busy() || m_run.disposed() || !m_run.canAdd()) {
        m_run.log("handleLink: refused");
        link::dropChannel(std::move(channel));
        co_return;
    }
    const Ticket t = m_run.newRun();
    m_run.setAutomatic(false);
    m_run.holdAlive();
    PairingState fresh;
    fresh.phase = PairingPhase::connecting;
    m_run.publish(std::move(fresh));
    QCoro::Task<void> running = breakingOn(t, onLink(t, std::move(channel), iConnected, false, std::nullopt));
    co_await std::move(running);
}

QCoro::Task<bool> PairingHandshake::submitCode(QString text) {
    // Only the adding device types a code; the new device shows it.
    if (!m_run.held().link || m_run.state().isJoiner) co_return false;
    const link::PairedSession& session = m_run.held().link->session();
    const bool codeNeeded = !session.trusted && !session.bound;
    const QString expected = codeNeeded ? QString::fromStdString(session.shortAuthenticationString) : QString();
    if (withoutWhiteSpace(text) != withoutWhiteSpace(expected)) {
        m_run.log("submitCode: no match");
        co_return false;
    }
    // The result tells only that the code matched. A confirm or transfer that fails afterwards is
    // handled by `onBreak`, and true is returned all the same.
    QCoro::Task<void> accepting = acceptGuarded(m_run.ticket());
    co_await std::move(accepting);
    co_return true;
}

QCoro::Task<void> PairingHandshake::accept() {
    QCoro::Task<void> accepting = acceptGuarded(m_run.ticket());
    co_await std::move(accepting);
}

QCoro::Task<void> PairingHandshake::answerReplace(bool replace) {
    // `confirmAdd` also serves the plain QR confirmation, so the phase alone does not show that a
    // replacement was asked about.
    if (m_run.state().phase != PairingPhase::confirmAdd || !m_run.replaceQuestion().stale) co_return;
    if (!replace) {
        QCoro::Task<void> cancelling = cancel();
        co_await std::move(cancelling);
        co_return;
    }
    // Set before `acceptRun` runs again; otherwise it would look for the old member and ask once
    // more.
    m_run.replaceQuestion().answered = true;
    QCoro::Task<void> accepting = acceptGuarded(m_run.ticket());
    co_await std::move(accepting);
}

QCoro::Task<void> PairingHandshake::acceptGuarded(Ticket t) { return breakingOn(t, m_handover.acceptRun(t)); }

// `work` is normally under way already, since QCoro tasks start when created; what it throws comes
// out at the `co_await`. The exception is kept and handled after the `catch` because a handler
// cannot contain `co_await`.
QCoro::Task<void> PairingHandshake::breakingOn(Ticket t, QCoro::Task<void> work) {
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

// ---- Breaks and cancel ----

QCoro::Task<void> PairingHandshake::onBreak(Ticket t, std::exception_ptr error) {
    // Checked first, before `m_run` is touched, as the failed step may have outlived its owner.
    if (!*t.alive) co_return;
    if (m_run.disposed()) {
        QCoro::Task<void> tearing = m_run.teardown();
        co_await std::move(tearing);
        co_return;
    }
    // A run that was cancelled or replaced has been torn down by whoever ended it.
    if (!t.current() || is<RunEnded>(error)) co_return;
    const PairingPhase phase = m_run.state().phase;
    // The vault has already been handed over, so a late error must not turn the result into a
    // failure.
    if (phase == PairingPhase::awaitingPassword || phase == PairingPhase::done) co_return;
    // Errors of other types, such as a `ChannelError` or the missing master password session,
    // count as a dropped connection.
    const BreakCause cause = is<PeerDidNotConfirm>(error)    ? BreakCause::peerDidNotConfirm
                             : is<NoTransportReached>(error) ? BreakCause::unreachable
                                                             : BreakCause::dropped;
    m_run.log(cause == BreakCause::peerDidNotConfirm ? "onBreak: peer did not confirm"
              : cause == BreakCause::unreachable     ? "onBreak: no transport reached the other device"
                                                     : "onBreak: connection dropped");
    QCoro::Task<void> tearing = m_run.teardown();
    co_await std::move(tearing);
    if (!t.current()) co_return;
    // Only a connection that failed is tried again. A "decline" is the other device's
    // user saying no: reaching it again would only put the same question to them once
    // more, so the new device says so at once.
    if (m_run.state().isJoiner && m_run.automatic() && m_retryJoin && cause != BreakCause::peerDidNotConfirm) {
        QCoro::Task<bool> retrying = m_retryJoin(t);
        if (co_await std::move(retrying)) co_return;
    }
    // The adding device returns to a fresh state without an error message; only the new device
    // ends in `failed` with a text.
    if (!m_run.state().isJoiner) {
        m_run.setAutomatic(false);
        m_run.publish(PairingState{});
        m_run.releaseAlive();
        co_return;
    }
    PairingState::Changes changes;
    changes.phase = PairingPhase::failed;
    changes.error = cause == BreakCause::peerDidNotConfirm ? kPeerDidNotConfirm
                    : cause == BreakCause::unreachable     ? kCouldNotReach
                                                           : kConnectionDropped;
    m_run.change(changes);
    m_run.releaseAlive();
}

QCoro::Task<void> PairingHandshake::cancel() {
    m_run.log("cancel");
    // A new device that waits for this one's answer hears "no" rather than a dropped
    // link, so it can tell its user that the other side cancelled.
    const PairingPhase phase = m_run.state().phase;
    const bool answering = phase == PairingPhase::enterCode || phase == PairingPhase::confirmAdd;
    // Picked before the run is ended and torn down. It stays null unless this is the adding device
    // with its user still to answer, so in other cases no decline is sent.
    QPointer<link::MessageChannel> waiting = m_run.held().link && !m_run.state().isJoiner && answering
                                                 ? m_run.held().channel
                                                 : QPointer<link::MessageChannel>();
    // Ends the old ticket before the first wait, so steps still pending cannot act while the
    // decline is being sent.
    m_run.newRun();
    m_run.setAutomatic(false);
    const std::shared_ptr<bool> alive = m_run.alive();
    if (waiting && waiting->isOpen()) {
        // Sent ahead of the teardown, while the channel is still open.
        QCoro::Task<void> declining = quietly(waiting->send(link::WireMessage{link::DeviceLink::kDeclineMessage, {}}));
        co_await std::move(declining);
        if (!*alive) co_return;
    }
    QCoro::Task<void> tearing = m_run.teardown();
    co_await std::move(tearing);
    if (!*alive) co_return;
    m_run.publish(PairingState{});
    m_run.releaseAlive();
}

}  // namespace ostrel
