#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include <QObject>
#include <QTimer>
#include <qcoro/qcorotask.h>

#include "common/completer.h"
#include "crypto/primitives/crypto_backend.h"
#include "link/device_identity.h"
#include "link/pairing/paired_session.h"
#include "link/peer_store.h"
#include "link/share/session_event.h"
#include "link/share/share_payload.h"
#include "link/share/transfer_frame.h"
#include "link/share/transfer_receiver.h"
#include "link/transport/message_channel.h"

namespace ostrel::link {

// Drives one share session over a fresh channel, on either side: the committed pairing
// handshake, the users' verification, then one share payload sealed as an envelope and
// sent in numbered frames ("frame", then "complete"). The dialling side is the initiator
// and sends; the accepting side is the responder and receives ("request" messages are
// read and reported, never sent).
//
// What a peer can make a runner hold is bounded before anything is authenticated: no
// message larger than a frame is taken from the channel at all; frames count only once
// the peer is verified, and until then a few wait (more is a flood that closes the
// channel); a handshake that has not finished within the deadline (a silent or dripping
// peer) ends the session.
class SessionRunner : public QObject {
    Q_OBJECT
public:
    static constexpr std::size_t kMaxHeldMessages = 16;
    // The largest message of a share session: a type, its line feed and a full frame.
    static constexpr std::size_t kMaxIncomingBytes = WireMessage::kMaxTypeBytes + 1 + TransferFrame::kMaxBodyBytes;
    static constexpr std::chrono::milliseconds kHandshakeDeadline{15'000};
    static constexpr const char* kFrameMessage = "frame";
    static constexpr const char* kCompleteMessage = "complete";
    static constexpr const char* kRequestMessage = "request";

    // Nothing is sent or read until connect(). The runner owns the channel and shares the
    // backend with the jobs it starts on worker threads.
    SessionRunner(std::shared_ptr<crypto::CryptoBackend> backend, std::unique_ptr<MessageChannel> channel,
                  std::shared_ptr<const DeviceIdentity> identity, std::shared_ptr<PeerStore> store, HandshakeRole role,
                  QObject* parent = nullptr);
    // Ends every wait (a pending connect() fails and drops its ephemeral key).
    ~SessionRunner() override;

    // How long the handshake may take from connect() on (kHandshakeDeadline unless set
    // before connect()).
    void setHandshakeDeadline(std::chrono::milliseconds deadline) { m_deadline.setInterval(deadline); }

    // Runs the handshake and the verification; completes with the session (owned by the
    // runner, valid while it lives). Every failure is a HandshakeFailure: the handshake's
    // own, "the user rejected the peer" (also when the session failed or was closed
    // before the answer), "the connection closed before the handshake finished", "the
    // handshake timed out", "the session was closed", or the text of whatever ended the
    // session first (a link error, a flood), whichever way the timing fell.
    QCoro::Task<const PairedSession*> connect();
    // The user's answer to VerifyPeerRequested; only while that answer is awaited. With
    // ok and pin the peer is remembered as verified at `timeMs`.
    QCoro::Task<void> verifyPeer(bool ok, std::int64_t timeMs, bool pin = true);
    // Seals and sends the payload as frames and "complete". HandshakeFailure "not
    // connected" before connect() completed, "the connection dropped" when the channel
    // closed on the way.
    QCoro::Task<void> send(SharePayload payload);
    // The incoming payload; every call awaits the same one. HandshakeFailure when the
    // session fails, drops or is closed first.
    QCoro::Task<SharedPayload> receive();
    // Ends every wait, then releases the channel and the session key, emits SessionEnded
    // without reason and closes the event stream (once).
    QCoro::Task<void> close();

    bool eventsClosed() const { return m_eventsClosed; }

signals:
    // Delivered asynchronously, in order.
    void sessionEvent(const ostrel::link::SessionEvent& event);
    // The event stream has ended; nothing follows.
    void sessionEventsClosed();

private:
    void listenToChannel();
    void onMessage(const WireMessage& message);
    void onError(const std::string& message);
    void onEnd();
    void onDeadline();
    void route(const WireMessage& message);
    void finishReceive();
    void fail(const std::exception_ptr& error);
    void endWaits(const std::exception_ptr& error);
    void failHandshakeWaits(const std::exception_ptr& error);
    void dropPeer(const char* reason);
    void releaseHeld();
    void emitEvent(SessionEvent event);
    void closeEvents();
    QCoro::Task<Bytes> handshakeMessage(std::string type);
    std::string connectFailure(const std::exception_ptr& error) const;

    std::shared_ptr<crypto::CryptoBackend> m_backend;
    std::shared_ptr<const DeviceIdentity> m_identity;
    std::shared_ptr<PeerStore> m_store;
    std::unique_ptr<MessageChannel> m_channel;
    HandshakeRole m_role;
    TransferReceiver m_receiver;
    Completer<bool> m_verification;
    std::optional<PairedSession> m_session;
    bool m_verified = false;
    bool m_listening = false;
    bool m_ended = false;   // the channel's stream ended
    bool m_closed = false;  // close() was called
    std::optional<std::string> m_failure;  // the reason of the first failure step
    std::deque<WireMessage> m_held;
    Completer<Bytes> m_peerCommitment;
    Completer<Bytes> m_peerOffer;
    Completer<Bytes> m_peerProof;
    std::optional<Completer<SharedPayload>> m_receive;
    QTimer m_deadline;
    bool m_eventsClosed = false;
};

}  // namespace ostrel::link
