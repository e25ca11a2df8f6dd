#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <qcoro/qcorotask.h>

#include "crypto/primitives/crypto_backend.h"
#include "common/completer.h"
#include "link/device_identity.h"
#include "link/in_memory_peer_store.h"
#include "link/pairing/buffered_reader.h"
#include "link/pairing/paired_session.h"
#include "link/link_error.h"
#include "link/transport/lan_listener.h"
#include "link/transport/message_channel.h"
#include "link/transport/socket_channel.h"
#include "tests/support/qt/run_task.h"

namespace ostrel::link::testing {

// Built with a sanitizer that brings its own allocator and slows every step: checks of
// the heap and of time spent are left out there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitizedBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kSanitizedBuild = true;
#else
inline constexpr bool kSanitizedBuild = false;
#endif
#else
inline constexpr bool kSanitizedBuild = false;
#endif

// A device identity with fresh keys, or keys drawn from a fixed seed byte (the same
// byte gives the same identity on every run).
std::shared_ptr<const DeviceIdentity> makeIdentity(crypto::CryptoBackend& backend, std::string name,
                                                   std::optional<std::uint8_t> seed = std::nullopt,
                                                   std::string deviceSignature = "");
// The X25519 public key of a private key.
Bytes x25519PublicKey(crypto::CryptoBackend& backend, const crypto::SecureBytes& privateKey);

// A fresh offer of the identity, encoded as it goes on the wire (a handshake reveals it
// only once it holds a commitment, so one is given).
Bytes freshOffer(crypto::CryptoBackend& backend, std::shared_ptr<const DeviceIdentity> identity);

// The two sessions of one complete handshake between a (initiator) and b (responder),
// run by direct calls.
std::pair<PairedSession, PairedSession> pairedSessions(crypto::CryptoBackend& backend,
                                                       std::shared_ptr<const DeviceIdentity> a,
                                                       std::shared_ptr<const DeviceIdentity> b);

// A peer driven by hand over the raw end of a channel: it runs the same handshake as
// the library's carriers but keeps the channel to send whatever a test needs.
struct RawPeer {
    explicit RawPeer(std::unique_ptr<MessageChannel> end) : channel(std::move(end)), reader(*channel) {}
    QCoro::Task<PairedSession> handshake(crypto::CryptoBackend& backend, std::shared_ptr<const DeviceIdentity> id,
                                         HandshakeRole role);
    void send(std::string type, Bytes body = {});

    std::unique_ptr<MessageChannel> channel;
    BufferedReader reader;
    InMemoryPeerStore store;
};

// The printed form of what f throws, or "" when it throws nothing.
template <typename F>
std::string failureOf(F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return printedForm(e);
    }
    return "";
}

// The message of the library error f throws, or "" when it throws nothing.
template <typename F>
std::string messageOf(F&& f) {
    try {
        f();
    } catch (const LinkError& e) {
        return e.message();
    }
    return "";
}

// Awaits a completer as a task, for runTask.
template <typename T>
QCoro::Task<T> awaitCompleter(Completer<T> completer) {
    co_return co_await completer;
}

// Reads a channel as its one reader and keeps what arrives.
class ChannelRecorder {
public:
    explicit ChannelRecorder(MessageChannel& channel) {
        QObject::connect(&channel, &MessageChannel::messageReceived, &m_context,
                         [this](const WireMessage& m) { messages.push_back(m); });
        QObject::connect(&channel, &MessageChannel::errorOccurred, &m_context,
                         [this](const std::string& e) { errors.push_back(e); });
        QObject::connect(&channel, &MessageChannel::incomingEnded, &m_context, [this] { ended = true; });
        channel.listen();
    }

    // Turns the event loop until `count` messages (or the end) have arrived.
    bool waitForMessages(std::size_t count, int limitMs = 60'000);
    bool waitForEnd(int limitMs = 60'000);

    std::vector<WireMessage> messages;
    std::vector<std::string> errors;
    bool ended = false;

private:
    QObject m_context;
};

// Two SocketChannels joined over 127.0.0.1 through a real listener.
struct LoopbackPair {
    std::unique_ptr<LanListener> listener;
    std::unique_ptr<SocketChannel> dialled;
    std::unique_ptr<SocketChannel> accepted;
};
LoopbackPair connectLoopback();

// The accepted side of a raw socket dialled at the listener, for byte-level tests.
struct RawClient {
    std::unique_ptr<LanListener> listener;
    std::unique_ptr<QTcpSocket> socket;
    std::unique_ptr<SocketChannel> accepted;
};
RawClient connectRawClient();

}  // namespace ostrel::link::testing
