#include "link/share/session_runner.h"

#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include <cstring>

#include "crypto/common/wipe.h"
#include "link/handshake_failure.h"
#include "link/large_buffer.h"
#include "link/pairing/handshake.h"
#include "link/pairing/handshake_exchange.h"
#include "link/pairing/share_envelope.h"
#include "link/share/share_request.h"
#include "link/share/transfer_sender.h"
#include "link/transport/channel_error.h"

namespace ostrel::link {

namespace {
constexpr const char* kRejected = "the user rejected the peer";
constexpr const char* kNotConnected = "not connected";
constexpr const char* kDropped = "the connection dropped";
constexpr const char* kClosedEarly = "the connection closed before the handshake finished";
constexpr const char* kClosedByOwner = "the session was closed";
constexpr const char* kTimedOut = "the handshake timed out";
constexpr const char* kFlooded = "peer flooded the session";
constexpr const char* kFrameTooLarge = "frame chunk is too large";
}  // namespace

SessionRunner::SessionRunner(std::shared_ptr<crypto::CryptoBackend> backend, std::unique_ptr<MessageChannel> channel,
                             std::shared_ptr<const DeviceIdentity> identity, std::shared_ptr<PeerStore> store,
                             HandshakeRole role, QObject* parent)
    : QObject(parent),
      m_backend(std::move(backend)),
      m_identity(std::move(identity)),
      m_store(std::move(store)),
      m_channel(std::move(channel)),
      m_role(role) {
    // No message of a share session is larger than a frame: anything larger is refused
    // by the channel before it holds the bytes.
    m_channel->limitIncoming(kMaxIncomingBytes);
    m_deadline.setSingleShot(true);
    m_deadline.setInterval(kHandshakeDeadline);
    QObject::connect(&m_deadline, &QTimer::timeout, this, &SessionRunner::onDeadline);
}

SessionRunner::~SessionRunner() {
    m_deadline.stop();
    if (m_channel) m_channel->disconnect(this);
    endWaits(std::make_exception_ptr(HandshakeFailure(kClosedByOwner)));
    if (m_session) m_session->sessionKey.destroy();
}

QCoro::Task<Bytes> SessionRunner::handshakeMessage(std::string type) {
    Completer<Bytes> arrival = type == kCommitMessage ? m_peerCommitment
                               : type == kOfferMessage ? m_peerOffer
                                                       : m_peerProof;
    co_return co_await arrival;
}

void SessionRunner::listenToChannel() {
    if (m_listening) return;
    m_listening = true;
    QObject::connect(m_channel.get(), &MessageChannel::messageReceived, this, &SessionRunner::onMessage);
    QObject::connect(m_channel.get(), &MessageChannel::errorOccurred, this, &SessionRunner::onError);
    QObject::connect(m_channel.get(), &MessageChannel::incomingEnded, this, &SessionRunner::onEnd);
    m_channel->listen();
}

QCoro::Task<const PairedSession*> SessionRunner::connect() {
    if (!m_session && !m_closed) m_deadline.start();
    listenToChannel();
    std::exception_ptr failure;
    try {
        Handshake handshake(*m_backend, m_identity, m_role);
        MessageChannel* channel = m_channel.get();
        HandshakeCarrier carrier{
            [channel](WireMessage m) { return channel->send(std::move(m)); },
            [this](std::string type) { return handshakeMessage(std::move(type)); },
        };
        auto exchange = runHandshake(handshake, std::move(carrier), *m_store);
        PairedSession session = co_await exchange;
        m_session.emplace(std::move(session));
        m_receiver.openAsFramesArrive(*m_backend, *m_session);
    } catch (...) {
        failure = std::current_exception();
    }
    m_deadline.stop();
    if (failure) throw HandshakeFailure(connectFailure(failure));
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

// Whatever ended the session first names the failure, so that the same peer gives the
// same error however its bytes and our own sends interleaved.
std::string SessionRunner::connectFailure(const std::exception_ptr& error) const {
    if (m_failure) return *m_failure;
    if (m_closed) return kClosedByOwner;
    if (m_ended) return kClosedEarly;
    return printedForm(error);
}

QCoro::Task<void> SessionRunner::verifyPeer(bool ok, std::int64_t timeMs, bool pin) {
    if (!m_session || m_verification.isCompleted()) co_return;
    if (ok && pin) {
        auto remembering =
            m_store->remember(Peer{m_session->peerIdentityKey, m_session->peerName, std::nullopt, timeMs, std::nullopt});
        co_await remembering;
        if (m_verification.isCompleted()) co_return;
    }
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
        const WireMessage message = std::move(m_held.front());
        m_held.pop_front();
        route(message);
    }
}

void SessionRunner::onMessage(const WireMessage& message) {
    // A frame holds one chunk at most: a larger one is refused as it arrives, so that
    // what waits for the verification is bounded in bytes as well as in count.
    if (message.type == kFrameMessage && message.body.size() > TransferFrame::kMaxBodyBytes) {
        return dropPeer(kFrameTooLarge);
    }
    if (message.type == kCommitMessage) {
        m_peerCommitment.complete(message.body);
    } else if (message.type == kOfferMessage) {
        m_peerOffer.complete(message.body);
    } else if (message.type == kProofMessage) {
        m_peerProof.complete(message.body);
    } else if ((message.type == kFrameMessage || message.type == kCompleteMessage) && !m_verified) {
        // Nothing of a transfer counts before the peer is verified.
        if (m_held.size() >= kMaxHeldMessages) return dropPeer(kFlooded);
        m_held.push_back(message);
    } else {
        route(message);
    }
}

void SessionRunner::route(const WireMessage& message) {
    try {
        if (message.type == kFrameMessage) {
            const TransferFrame::View frame = TransferFrame::parseView(message.body);
            m_receiver.accept(frame.index, frame.total, frame.chunk);
            emitEvent(TransferProgressed{m_receiver.progress()});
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

void SessionRunner::finishReceive() {
    if (!m_session || !m_receive || m_receive->isCompleted()) return;
    SharedPayload payload;
    try {
        // The payload is read while its signature is checked beside it, and kept only if
        // the signature held.
        std::optional<SharePayload> decoded;
        m_receiver.open(*m_backend, *m_session,
                        [&decoded](ByteView bytes) { decoded.emplace(SharePayload::decode(bytes)); });
        payload = std::make_shared<const SharePayload>(std::move(*decoded));
    } catch (...) {
        m_receiver.clear();
        fail(std::current_exception());
        return;
    }
    m_receiver.clear();
    emitEvent(PayloadOffered{payload, m_session->peerName});
    m_receive->complete(std::move(payload));
}

void SessionRunner::onError(const std::string& message) { fail(std::make_exception_ptr(ChannelError(message))); }

void SessionRunner::onEnd() {
    m_ended = true;
    m_deadline.stop();
    QPointer<SessionRunner> self(this);
    failHandshakeWaits(std::make_exception_ptr(HandshakeFailure(kClosedEarly)));
    if (!self) return;
    if (m_receive && !m_receive->isCompleted()) m_receive->fail(HandshakeFailure(kDropped));
    if (!self) return;
    emitEvent(SessionEnded{});
}

void SessionRunner::onDeadline() { dropPeer(kTimedOut); }

void SessionRunner::dropPeer(const char* reason) {
    m_held.clear();
    QPointer<SessionRunner> self(this);
    fail(std::make_exception_ptr(HandshakeFailure(reason)));
    if (self && m_channel) m_channel->close();
}

void SessionRunner::failHandshakeWaits(const std::exception_ptr& error) {
    m_peerCommitment.fail(error);
    m_peerOffer.fail(error);
    m_peerProof.fail(error);
}

void SessionRunner::endWaits(const std::exception_ptr& error) {
    QPointer<SessionRunner> self(this);
    m_verification.complete(false);
    if (!self) return;
    failHandshakeWaits(error);
    if (!self) return;
    if (m_receive && !m_receive->isCompleted()) m_receive->fail(error);
}

void SessionRunner::fail(const std::exception_ptr& error) {
    const std::string reason = printedForm(error);
    if (!m_failure) m_failure = reason;
    m_deadline.stop();
    // A failure already of our own kind is passed on as it is, so its text is not
    // prefixed twice.
    std::exception_ptr asFailure = error;
    try {
        std::rethrow_exception(error);
    } catch (const HandshakeFailure&) {
        // Already ours: passed on as it is.
    } catch (...) {
        asFailure = std::make_exception_ptr(HandshakeFailure(reason));
    }
    QPointer<SessionRunner> self(this);
    endWaits(asFailure);
    if (!self) return;
    emitEvent(SessionEnded{reason});
}

QCoro::Task<void> SessionRunner::send(SharePayload payload) {
    if (!m_session || !m_verified) throw HandshakeFailure(kNotConnected);
    // The payload is written once, behind the prefix its signature covers. The signature
    // is computed on a worker thread while the frames of the payload's text are sealed
    // and sent; only the envelope's last bytes wait for it. The worker shares the buffer,
    // which is zeroed when the last of the two lets go, and the backend: it may still be
    // signing when the runner, or whoever made it, is gone.
    const Bytes prefix = ShareEnvelope::signedPrefix(*m_session);
    std::shared_ptr<Bytes> signedBytes(new Bytes, [](Bytes* b) {
        crypto::wipe(*b);
        delete b;
    });
    reserveLarge(*signedBytes, prefix.size() + payload.encodedSizeHint());
    signedBytes->assign(prefix.begin(), prefix.end());
    payload.appendTo(*signedBytes);
    QFuture<Bytes> signing = QtConcurrent::run(
        [backend = m_backend, identity = m_identity, signedBytes] { return identity->sign(*backend, *signedBytes); });
    ShareEnvelope::PieceWriter envelope(*m_backend, ByteView(*signedBytes).subspan(prefix.size()), *m_session);
    const std::size_t size = envelope.size();
    const auto total = static_cast<std::int64_t>((size + TransferFrame::kFrameSize - 1) / TransferFrame::kFrameSize);
    bool signatureSet = false;
    // One buffer for every frame's body: the channel copies it on the way out.
    UninitializedBytes body(TransferFrame::kMaxBodyBytes);
    QPointer<SessionRunner> self(this);
    try {
        for (std::int64_t i = 0; i < total; ++i) {
            const std::size_t from = static_cast<std::size_t>(i) * TransferFrame::kFrameSize;
            const std::size_t to = std::min(size, from + TransferFrame::kFrameSize);
            if (to > envelope.signatureAt() && !signatureSet) {
                const Bytes signature = co_await signing;
                // The worker ends on its own time: the runner may have gone meanwhile.
                if (!self) throw HandshakeFailure(kClosedByOwner);
                envelope.setSignature(signature);
                signatureSet = true;
            }
            if (!m_channel->isOpen()) throw HandshakeFailure(kDropped);
            const std::string header = TransferFrame::header(i, total);
            std::memcpy(body.data(), header.data(), header.size());
            envelope.write(body.data() + header.size(), from, to);
            auto sending = m_channel->sendCopyOf(kFrameMessage, ByteView(body.data(), header.size() + (to - from)));
            co_await sending;
        }
        auto completing = m_channel->send(WireMessage{kCompleteMessage, {}});
        co_await completing;
    } catch (const ChannelError&) {
        throw HandshakeFailure(kDropped);
    }
}

QCoro::Task<SharedPayload> SessionRunner::receive() {
    if (!m_receive) m_receive.emplace();
    Completer<SharedPayload> arrival = *m_receive;
    co_return co_await arrival;
}

QCoro::Task<void> SessionRunner::close() {
    QPointer<SessionRunner> self(this);
    m_closed = true;
    m_deadline.stop();
    // Nothing may go on waiting on a closed session: a pending connect() ends here and
    // its handshake (with the ephemeral key) is dropped before the channel goes.
    endWaits(std::make_exception_ptr(HandshakeFailure(kClosedByOwner)));
    if (!self) co_return;
    m_channel->disconnect(this);
    if (m_session) m_session->sessionKey.destroy();
    m_held.clear();
    m_receiver.clear();
    auto closing = m_channel->close();
    co_await closing;
    if (!self || m_eventsClosed) co_return;
    emitEvent(SessionEnded{});
    closeEvents();
}

void SessionRunner::emitEvent(SessionEvent event) {
    if (m_eventsClosed) return;
    QMetaObject::invokeMethod(
        this, [this, event = std::move(event)] { emit sessionEvent(event); }, Qt::QueuedConnection);
}

void SessionRunner::closeEvents() {
    m_eventsClosed = true;
    QMetaObject::invokeMethod(this, [this] { emit sessionEventsClosed(); }, Qt::QueuedConnection);
}

}  // namespace ostrel::link
