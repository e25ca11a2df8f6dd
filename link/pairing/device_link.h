#pragma once

#include <memory>
#include <optional>

#include <QObject>
#include <qcoro/qcorotask.h>

#include "crypto/primitives/crypto_backend.h"
#include "link/device_identity.h"
#include "link/pairing/buffered_reader.h"
#include "link/pairing/handshake.h"
#include "link/pairing/paired_session.h"
#include "link/peer_store.h"
#include "link/transport/message_channel.h"

namespace ostrel::link {

// The authenticated, encrypted pipe that pairing runs over: the handshake (with its
// commitments), the users' mutual confirmation, then payloads sealed as share envelopes
// in "frame" messages. Other messages: "accept" and "decline" (empty bodies).
class DeviceLink : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kAcceptMessage = "accept";
    static constexpr const char* kDeclineMessage = "decline";
    static constexpr const char* kFrameMessage = "frame";
    // A bound link's proof that its side holds the session key: 32 bytes.
    static constexpr const char* kKeyConfirmMessage = "keyconfirm";
    static constexpr const char* kBindingNotConfirmed = "binding not confirmed";

    // Runs the handshake over the channel, which the link owns from now on (a failed
    // establish closes it). Fails with the handshake's failure, a FormatError for an
    // unreadable "offer" or "proof", ReaderClosed when the channel ends first, or the
    // channel's error.
    static QCoro::Task<std::unique_ptr<DeviceLink>> establish(crypto::CryptoBackend& backend,
                                                              std::unique_ptr<MessageChannel> channel,
                                                              std::shared_ptr<const DeviceIdentity> identity,
                                                              std::shared_ptr<PeerStore> store, HandshakeRole role,
                                                              std::optional<Bytes> bindingSecret = std::nullopt);
    ~DeviceLink() override;

    const PairedSession& session() const { return m_session; }

    // A binding secret mixed into the session key proves nothing by itself: whoever
    // reaches the listener first completes the handshake, with another key. Both sides of
    // a bound link therefore send a "keyconfirm" (derived from the session key and the
    // sender's role) and check the peer's before treating the link as bound. Fails with
    // HandshakeFailure "binding not confirmed" when this link is not bound or the peer's
    // proof differs (the link is then closed), or when the channel ends first.
    QCoro::Task<void> confirmBinding();
    // Sends "accept" and waits for the peer's answer: true after the peer's "accept"
    // (the peer is then remembered, trusted-at 0, with its exchange key), false after a
    // "decline" (the link is then closed). Fails when the channel ends first.
    QCoro::Task<bool> confirm();
    // Seals the payload for this session and sends it as one "frame".
    QCoro::Task<void> send(Bytes payload);
    // The next opened payload of the incoming stream, or nothing once the channel has
    // ended. An envelope that does not open ends the stream with its error.
    QCoro::Task<std::optional<Bytes>> incoming();
    // Stops the reader, destroys the session key and closes the channel.
    QCoro::Task<void> close();

private:
    DeviceLink(crypto::CryptoBackend& backend, std::unique_ptr<MessageChannel> channel,
               std::shared_ptr<const DeviceIdentity> identity, std::shared_ptr<PeerStore> store,
               PairedSession session, std::unique_ptr<BufferedReader> reader, HandshakeRole role);
    Bytes keyConfirmation(HandshakeRole role) const;

    crypto::CryptoBackend& m_backend;
    std::unique_ptr<MessageChannel> m_channel;
    std::shared_ptr<const DeviceIdentity> m_identity;
    std::shared_ptr<PeerStore> m_store;
    PairedSession m_session;
    std::unique_ptr<BufferedReader> m_reader;
    HandshakeRole m_role;
};

}  // namespace ostrel::link
