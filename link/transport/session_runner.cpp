/*
 * Turns channel messages into awaitable steps. Handshake messages complete the waits that
 * connect() reaches through handshakeMessage(); transfer messages go through route() to m_receiver
 * once m_verified is set, and queue in m_held before that. connect() has to come first, since it
 * attaches the handlers and fills m_session, which send(), verifyPeer() and finishReceive() need.
 * Completing a wait can resume code that destroys the runner, so several methods check a QPointer
 * before going on.
 */
#include "link/transport/session_runner.h"

#include <QPointer>

#include "link/pairing/handshake.h"
#include "link/pairing/handshake_exchange.h"
#include "link/pairing/handshake_failure.h"
#include "link/transfer/share_request.h"
#include "link/transfer/transfer_sender.h"

namespace ostrel::link {

namespace {
constexpr const char* kRejected = "the user rejected the peer";
constexpr const char* kNotConnected = "not connected";
constexpr const char* kDropped = "the connection dropped";
constexpr const char* kClosedEarly = "the connection closed before the handshake finished";
constexpr const char* kFlooded = "peer flooded the session";
}  // namespace

SessionRunner::SessionRunner(crypto::CryptoBackend& backend, std::unique_ptr<MessageChannel> channel,
                             std::shared_ptr<const DeviceIdentity> identity, std::shared_ptr<PeerStore> store,
                             HandshakeRole role, QObject* parent)
    : QObject(parent),
      m_backend(backend),
      m_identity(std::move(identity)),
      m_store(std::move(store)),
      m_channel(std::move(channel)),
      m_role(role) {}

SessionRunner::~SessionRunner() {
    // Members are destroyed before the QObject base drops its connections, so a signal in between
    // would run a handler on dead members.
    if (m_channel) m_channel->disconnect(this);
    if (m_session) m_session->sessionKey.destroy();
}

QCoro::Task<Bytes> SessionRunner::handshakeMessage(std::string type) {
    Completer<Bytes> arrival = type == kCommitMessage ? m_peerCommitment
                               : type == kOfferMessage ? m_peerOffer
                                                       : m_peerProof;
    co_return co_await arrival;
}

QCoro::Task<const PairedSession*> SessionRunner::connect() {
    // A second call must not connect the handlers again, or each message would be handled twice.
    // They are attached before listen() so that nothing it delivers is missed.
    if (!m_listening) {
        m_listening = true;
        QObject::connect(m_channel.get(), &MessageChannel::messageReceived, this, &SessionRunner::onMessage);
        QObject::connect(m_channel.get(), &MessageChannel::errorOccurred, this, &SessionRunner::onError);
        QObject::connect(m_channel.get(), &MessageChannel::incomingEnded, this, &SessionRunner::onEnd);
        m_channel->listen();
    }
    Handshake handshake(m_backend, m_identity, m_role);
    MessageChannel* channel = m_channel.get();
    HandshakeCarrier carrier{
        [channel](WireMessage m) { return channel->send(std::move(m)); },
        [this](std::string type) { return handshakeMessage(std::move(type)); },
    };
    auto exchange = runHandshake(handshake, std::move(carrier), *m_store);
    PairedSession session = co_await exchange;
    // Stored before the question goes out, because verifyPeer() ignores an answer while there is
    // no session.
    m_session.emplace(std::move(session));
    if (m_session->trusted) {
        m_verified = true;
        m_verification.complete(true);
    } else {
        emitEvent(VerifyPeerRequested{m_session->shortAuthenticationString, m_session->peerName,
                                      DeviceIdentity::fingerprintOf(m_session->peerIdentityKey)});
    }
    const bool verified = co_await m_verification;
    if (!verified) throw HandshakeFailure(kRejected);
    co_return &*m_session;
}

QCoro::Task<void> SessionRunner::verifyPeer(bool ok, std::int64_t timeMs, bool pin) {
    if (!m_session || m_verification.isCompleted()) co_return;
    if (ok && pin) {
        // Remembering comes before the answer counts: if it throws, m_verification stays open and
        // verifyPeer() can be called again.
        auto remembering =
            m_store->remember(Peer{m_session->peerIdentityKey, m_session->peerName, std::nullopt, timeMs, std::nullopt});
        co_await remembering;
        if (m_verification.isCompleted()) co_return;
    }
    // Set before complete(), which may resume connect() and its caller: a send() made there checks
    // m_verified.
    m_verified = ok;
    QPointer<SessionRunner> self(this);
    m_verification.complete(ok);
    if (!self) co_return;
    if (ok) {
        releaseHeld();
    } else {
        m_held.clear();
    }
}

void SessionRunner::releaseHeld() {
    QPointer<SessionRunner> self(this);
    while (self && m_verified && !m_held.empty()) {
        // Taken out of the queue before routing, so the message stays valid whatever a handler
        // does to m_held.
        const WireMessage message = std::move(m_held.front());
        m_held.pop_front();
        route(message);
    }
}

void SessionRunner::onMessage(const WireMessage& message) {
    if (message.type == kCommitMessage) {
        m_peerCommitment.complete(message.body);
    } else if (message.type == kOfferMessage) {
        m_peerOffer.complete(message.body);
    } else if (message.type == kProofMessage) {
        m_peerProof.complete(message.body);
    } else if ((message.type == kFrameMessage || message.type == kCompleteMessage) && !m_verified) {
        // Nothing of a transfer counts before the peer is verified.
        if (m_held.size() >= kMaxHeldMessages) {
            m_held.clear();
            fail(std::make_exception_ptr(HandshakeFailure(kFlooded)));
            if (m_channel) m_channel->close();
            return;
        }
        m_held.push_back(message);
    } else {
        // Requests pass here even before verification; types that route() does not know are
        // ignored.
        route(message);
    }
}

void SessionRunner::route(const WireMessage& message) {
    // An exception from parsing or from the receiver becomes a session failure here instead of
    // escaping into Qt's signal delivery.
    try {
        if (message.type == kFrameMessage) {
            acceptFrame(message);
        } else if (message.type == kCompleteMessage) {
            finishReceive();
        } else if (message.type == kRequestMessage) {
            ShareRequest::decode(message.body);
            emitEvent(RequestReceived{});
        }
    } catch (...) {
        fail(std::current_exception());
    }
}

void SessionRunner::acceptFrame(const WireMessage& message) {
    m_receiver.accept(TransferFrame::parse(message.body));
    emitEvent(TransferProgressed{m_receiver.progress()});
}

QCoro::Task<void> SessionRunner::finishReceive() {
    if (!m_session || !m_receive || m_receive->isCompleted()) co_return;
    QPointer<SessionRunner> self(this);
    // route() does not await this task, so an exception leaving it would go unseen; it is turned
    // into a session failure here.
    try {
        auto finishing = m_receiver.finish(m_backend, *m_session);
        const Bytes bytes = co_await finishing;
        if (!self) co_return;
        SharePayload payload = SharePayload::decode(bytes);
        emitEvent(PayloadOffered{payload, m_session->peerName});
        m_receive->complete(std::move(payload));
    } catch (...) {
        if (self) fail(std::current_exception());
    }
}

void SessionRunner::onError(const std::string& message) { fail(std::make_exception_ptr(std::runtime_error(message))); }

void SessionRunner::onEnd() {
    failHandshakeWaits(std::make_exception_ptr(HandshakeFailure(kClosedEarly)));
    // After an error, fail() has already given the completer its reason, and the check keeps this
    // one from replacing it.
    if (m_receive && !m_receive->isCompleted()) m_receive->fail(HandshakeFailure(kDropped));
    emitEvent(SessionEnded{});
}

void SessionRunner::failHandshakeWaits(const std::exception_ptr& error) {
    m_peerCommitment.fail(error);
    m_peerOffer.fail(error);
    m_peerProof.fail(error);
}

// Wakes the verification first, then the handshake waits, then the incoming payload; each may
// resume code that destroys the runner, hence the repeated checks. An error of another kind, such
// as onError()'s runtime_error, is wrapped in a HandshakeFailure with its printed text.
void SessionRunner::fail(const std::exception_ptr& error) {
    const std::string reason = printedForm(error);
    QPointer<SessionRunner> self(this);
    m_verification.complete(false);
    if (!self) return;
    // A failure already of our own kind is passed on as it is, so its text is not
    // prefixed twice.
    std::exception_ptr asFailure = error;
    try {
        std::rethrow_exception(error);
    } catch (const HandshakeFailure&) {
    } catch (...) {
        asFailure = std::make_exception_ptr(HandshakeFailure(reason));
    }
    failHandshakeWaits(asFailure);
    if (!self) return;
    if (m_receive && !m_receive->isCompleted()) m_receive->fail(asFailure);
    if (!self) return;
    emitEvent(SessionEnded{reason});
}

QCoro::Task<void> SessionRunner::send(SharePayload payload) {
    if (!m_session || !m_verified) throw HandshakeFailure(kNotConnected);
    auto preparing = TransferSender::prepare(m_backend, payload.encode(), *m_identity, *m_session);
    const TransferSender sender = co_await preparing;
    const std::int64_t total = sender.totalFrames();
    // Awaiting each send keeps frames from piling up. With a total of 3 the loop sends frames 0, 1
    // and 2, checking the channel anew because it may close during a wait.
    for (std::int64_t i = 0; i < total; ++i) {
        if (!m_channel->isOpen()) throw HandshakeFailure(kDropped);
        auto sending = m_channel->send(WireMessage{kFrameMessage, sender.frame(i).encode()});
        co_await sending;
    }
    auto completing = m_channel->send(WireMessage{kCompleteMessage, {}});
    co_await completing;
}

QCoro::Task<SharePayload> SessionRunner::receive() {
    // finishReceive() ignores "complete" while this completer does not exist, so receive() has to
    // be called before the transfer ends.
    if (!m_receive) m_receive.emplace();
    Completer<SharePayload> arrival = *m_receive;
    co_return co_await arrival;
}

QCoro::Task<void> SessionRunner::close() {
    // Disconnected first so that the channel's own end does not reach onEnd() and emit a second
    // SessionEnded.
    m_channel->disconnect(this);
    if (m_session) m_session->sessionKey.destroy();
    auto closing = m_channel->close();
    co_await closing;
    if (!m_eventsClosed) {
        emitEvent(SessionEnded{});
        closeEvents();
    }
}

void SessionRunner::emitEvent(SessionEvent event) {
    if (m_eventsClosed) return;
    // Queued, so listeners run in a later turn of the event loop and not inside the emitting
    // handler; Qt drops the call if the runner is gone by then.
    QMetaObject::invokeMethod(
        this, [this, event = std::move(event)] { emit sessionEvent(event); }, Qt::QueuedConnection);
}

void SessionRunner::closeEvents() {
    m_eventsClosed = true;
    QMetaObject::invokeMethod(this, [this] { emit sessionEventsClosed(); }, Qt::QueuedConnection);
}

}  // namespace ostrel::link
