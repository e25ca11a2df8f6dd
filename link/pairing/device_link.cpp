/*
 * Takes a pairing from handshake to sealed payloads over one channel. establish() builds the link
 * only once the handshake has produced a session; confirmBinding() and confirm() then exchange
 * their proofs and answers, and send() and incoming() seal and open payloads under that session.
 * One reader sorts incoming messages by type, so each step waits just for its own and frames that
 * come early stay queued. The order is the caller's to keep, as send() and incoming() do not check
 * that a confirmation took place. close() destroys the session key, so a closed link cannot be
 * used again.
 */
#include "link/pairing/device_link.h"

#include "crypto/primitives/constant_time.h"
#include "link/pairing/handshake_exchange.h"
#include "link/protocol_labels.h"
#include "link/pairing/share_envelope.h"

namespace ostrel::link {

DeviceLink::DeviceLink(crypto::CryptoBackend& backend, std::unique_ptr<MessageChannel> channel,
                       std::shared_ptr<const DeviceIdentity> identity, std::shared_ptr<PeerStore> store,
                       PairedSession session, std::unique_ptr<BufferedReader> reader, HandshakeRole role)
    : m_backend(backend),
      m_channel(std::move(channel)),
      m_identity(std::move(identity)),
      m_store(std::move(store)),
      m_session(std::move(session)),
      m_reader(std::move(reader)),
      m_role(role) {}

DeviceLink::~DeviceLink() {
    m_reader->cancel();
    m_session.sessionKey.destroy();
}

QCoro::Task<std::unique_ptr<DeviceLink>> DeviceLink::establish(crypto::CryptoBackend& backend,
                                                               std::unique_ptr<MessageChannel> channel,
                                                               std::shared_ptr<const DeviceIdentity> identity,
                                                               std::shared_ptr<PeerStore> store, HandshakeRole role,
                                                               std::optional<Bytes> bindingSecret) {
    // The reader subscribes before the handshake sends anything, so a peer that speaks first has
    // its messages queued.
    auto reader = std::make_unique<BufferedReader>(*channel);
    Handshake handshake(backend, identity, role, std::move(bindingSecret));
    // The carrier's lambdas hold plain pointers, which stay valid because this coroutine owns the
    // channel and the reader until the exchange is over.
    MessageChannel* link = channel.get();
    BufferedReader* messages = reader.get();
    HandshakeCarrier carrier{
        [link](WireMessage m) { return link->send(std::move(m)); },
        [messages](std::string type) { return messages->nextBody(std::move(type)); },
    };
    std::optional<PairedSession> session;
    std::exception_ptr failure;
    try {
        auto exchange = runHandshake(handshake, std::move(carrier), *store);
        session.emplace(co_await exchange);
    } catch (...) {
        // co_await is not allowed inside a catch handler, so the error is kept here and rethrown
        // after the channel has closed.
        failure = std::current_exception();
    }
    if (failure) {
        reader->cancel();
        auto closing = channel->close();
        co_await closing;
        std::rethrow_exception(failure);
    }
    co_return std::unique_ptr<DeviceLink>(new DeviceLink(backend, std::move(channel), std::move(identity),
                                                         std::move(store), std::move(*session), std::move(reader), role));
}

// Derives a proof from the session key, with the sender's role and the session id in the HKDF
// info. Because the role is part of it, the initiator's proof differs from the responder's, and a
// peer that echoes ours back does not pass.
Bytes DeviceLink::keyConfirmation(HandshakeRole role) const {
    const std::string info = std::string(labels::kPairingKeyConfirm) +
                             (role == HandshakeRole::initiator ? "/initiator/" : "/responder/") + m_session.sessionId;
    crypto::SecureBytes derived = m_backend.hkdf(toBytes(info), m_session.sessionKey.bytes(), {});
    Bytes out(derived.bytes().begin(), derived.bytes().end());
    derived.destroy();
    return out;
}

QCoro::Task<void> DeviceLink::confirmBinding() {
    if (!m_session.bound) throw HandshakeFailure(kBindingNotConfirmed);
    const HandshakeRole peerRole =
        m_role == HandshakeRole::initiator ? HandshakeRole::responder : HandshakeRole::initiator;
    // Derived before the first suspension, since a close() that runs while this waits destroys the
    // session key.
    const Bytes expected = keyConfirmation(peerRole);
    auto sending = m_channel->send(WireMessage{kKeyConfirmMessage, keyConfirmation(m_role)});
    co_await sending;
    auto arrival = m_reader->nextBody(kKeyConfirmMessage);
    const Bytes proof = co_await arrival;
    if (!crypto::constantTimeEquals(proof, expected)) {
        auto closing = close();
        co_await closing;
        throw HandshakeFailure(kBindingNotConfirmed);
    }
}

QCoro::Task<bool> DeviceLink::confirm() {
    // Each side sends its acceptance before it reads the other's, so neither waits for the other
    // to begin.
    auto accepting = m_channel->send(WireMessage{kAcceptMessage, {}});
    co_await accepting;
    auto answering = m_reader->next({kAcceptMessage, kDeclineMessage});
    const WireMessage answer = co_await answering;
    if (answer.type == kDeclineMessage) {
        auto closing = close();
        co_await closing;
        co_return false;
    }
    // Reached only after the peer's "accept": a decline or a failed wait leaves before this, and
    // nothing is stored.
    auto remembering = m_store->remember(
        Peer{m_session.peerIdentityKey, m_session.peerName, m_session.peerExchangeKey, 0, std::nullopt});
    co_await remembering;
    co_return true;
}

QCoro::Task<void> DeviceLink::send(Bytes payload) {
    auto sealing = ShareEnvelope::seal(m_backend, std::move(payload), *m_identity, m_session);
    Bytes sealed = co_await sealing;
    auto sending = m_channel->send(WireMessage{kFrameMessage, std::move(sealed)});
    co_await sending;
}

QCoro::Task<std::optional<Bytes>> DeviceLink::incoming() {
    Bytes body;
    try {
        auto arrival = m_reader->nextBody(kFrameMessage);
        // Only ReaderClosed becomes an empty result. A channel error, a flood or an envelope that
        // does not open reaches the caller as an exception.
        body = co_await arrival;
    } catch (const ReaderClosed&) {
        co_return std::nullopt;
    }
    auto opening = ShareEnvelope::open(m_backend, std::move(body), m_session);
    Bytes payload = co_await opening;
    co_return std::optional<Bytes>(std::move(payload));
}

QCoro::Task<void> DeviceLink::close() {
    // The reader is detached before the channel closes, so a wait still pending is not failed by
    // that close.
    m_reader->cancel();
    m_session.sessionKey.destroy();
    auto closing = m_channel->close();
    co_await closing;
}

}  // namespace ostrel::link
