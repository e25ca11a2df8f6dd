#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>

#include <QObject>
#include <qcoro/qcorotask.h>

#include "crypto/primitives/crypto_backend.h"
#include "common/completer.h"
#include "link/device_identity.h"
#include "link/pairing/paired_session.h"
#include "link/peer_store.h"
#include "link/transfer/share_payload.h"
#include "link/transfer/transfer_receiver.h"
#include "link/transport/message_channel.h"
#include "link/transport/session_event.h"

namespace ostrel::link {

// Drives one share session over a fresh channel, on either side: the committed pairing
// handshake, the users' verification, then one share payload sealed as an envelope and
// sent in numbered frames ("frame", then "complete"). The dialling side is the initiator
// and sends; the accepting side is the responder and receives ("request" messages are
// read and reported, never sent).
//
// Frames count only once the peer is verified: earlier ones wait (a few at most; more is
// a flood that closes the channel) and are dropped if the peer is rejected.
class SessionRunner : public QObject {
    Q_OBJECT
public:
    static constexpr std::size_t kMaxHeldMessages = 16;
    static constexpr const char* kFrameMessage = "frame";
    static constexpr const char* kCompleteMessage = "complete";
    static constexpr const char* kRequestMessage = "request";

    // Nothing is sent or read until connect(). The runner owns the channel.
    SessionRunner(crypto::CryptoBackend& backend, std::unique_ptr<MessageChannel> channel,
                  std::shared_ptr<const DeviceIdentity> identity, std::shared_ptr<PeerStore> store, HandshakeRole role,
                  QObject* parent = nullptr);
    ~SessionRunner() override;

    // Runs the handshake and the verification; completes with the session (owned by the
    // runner, valid while it lives). Fails with the handshake's failures, HandshakeFailure
    // "the user rejected the peer" (also when the session failed before the answer), or
    // HandshakeFailure "the connection closed before the handshake finished".
    QCoro::Task<const PairedSession*> connect();
    // The user's answer to VerifyPeerRequested; only while that answer is awaited. With
    // ok and pin the peer is remembered as verified at `timeMs`.
    QCoro::Task<void> verifyPeer(bool ok, std::int64_t timeMs, bool pin = true);
    // Seals and sends the payload as frames and "complete". HandshakeFailure "not
    // connected" before connect() completed, "the connection dropped" when the channel
    // closed on the way.
    QCoro::Task<void> send(SharePayload payload);
    // The incoming payload; every call awaits the same one.
    QCoro::Task<SharePayload> receive();
    // Releases the channel and the session key, emits SessionEnded without reason and
    // closes the event stream (once).
    QCoro::Task<void> close();

    bool eventsClosed() const { return m_eventsClosed; }

signals:
    // Delivered asynchronously, in order.
    void sessionEvent(const ostrel::link::SessionEvent& event);
    // The event stream has ended; nothing follows.
    void sessionEventsClosed();

private:
    void onMessage(const WireMessage& message);
    void onError(const std::string& message);
    void onEnd();
    void route(const WireMessage& message);
    void acceptFrame(const WireMessage& message);
    QCoro::Task<void> finishReceive();
    void fail(const std::exception_ptr& error);
    void failHandshakeWaits(const std::exception_ptr& error);
    void releaseHeld();
    void emitEvent(SessionEvent event);
    void closeEvents();
    QCoro::Task<Bytes> handshakeMessage(std::string type);

    crypto::CryptoBackend& m_backend;
    std::shared_ptr<const DeviceIdentity> m_identity;
    std::shared_ptr<PeerStore> m_store;
    std::unique_ptr<MessageChannel> m_channel;
    HandshakeRole m_role;
    TransferReceiver m_receiver;
    Completer<bool> m_verification;
    std::optional<PairedSession> m_session;
    bool m_verified = false;
    bool m_listening = false;
    std::deque<WireMessage> m_held;
    Completer<Bytes> m_peerCommitment;
    Completer<Bytes> m_peerOffer;
    Completer<Bytes> m_peerProof;
    std::optional<Completer<SharePayload>> m_receive;
    bool m_eventsClosed = false;
};

}  // namespace ostrel::link
