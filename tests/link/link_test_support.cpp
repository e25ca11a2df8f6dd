/*
 * Builds what the link's tests start from: identities, finished handshakes, and channels joined
 * over 127.0.0.1. Asynchronous work becomes blocking calls, through runTask or by pumping the
 * event loop until a condition holds. A handshake run by direct calls keeps one order: make both
 * offers, swap commitments, reveal and accept, then finish with the other side's proof. The
 * loopback helpers subscribe to the listener before they dial, so the accepted connection cannot
 * be missed.
 */
#include "tests/link/link_test_support.h"

#include <functional>

#include <QElapsedTimer>

#include "link/in_memory_peer_store.h"
#include "link/pairing/handshake.h"
#include "link/pairing/handshake_exchange.h"
#include "link/transport/connect_to_peer.h"

namespace ostrel::link::testing {

namespace {

bool pumpUntil(const std::function<bool()>& done, int limitMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limitMs) return false;
        test::pumpEvents(std::chrono::milliseconds(2));
    }
    return true;
}

// Catches one connection. The context is a child of the listener, so an unused subscription goes
// away with it; after a connection it is deleted through the event loop, because the slot still
// running belongs to it.
Completer<SocketChannel*> nextAccepted(LanListener& listener) {
    Completer<SocketChannel*> accepted;
    auto* context = new QObject(&listener);
    QObject::connect(&listener, &LanListener::connectionAccepted, context, [accepted, context](SocketChannel* c) mutable {
        accepted.complete(c);
        context->deleteLater();
    });
    return accepted;
}

}  // namespace

Bytes x25519PublicKey(crypto::CryptoBackend& backend, const crypto::SecureBytes& privateKey) {
    // The X25519 base point is the number 9 in 32 little-endian bytes; multiplying it by the
    // private key gives the public key.
    Bytes basePoint(32, 0);
    basePoint[0] = 9;
    crypto::SecureBytes pub = backend.x25519(privateKey, basePoint);
    return Bytes(pub.bytes().begin(), pub.bytes().end());
}

std::shared_ptr<const DeviceIdentity> makeIdentity(crypto::CryptoBackend& backend, std::string name,
                                                   std::optional<std::uint8_t> seed, std::string deviceSignature) {
    auto identity = std::make_shared<DeviceIdentity>();
    if (seed) {
        identity->signingKeyPair = backend.ed25519FromSeed(Bytes(32, *seed));
        // A seed of 7 gives a signing seed of 32 bytes of 7 and an exchange key of 32 bytes of 8,
        // so the two differ; 255 wraps to 0.
        identity->exchangeKeyPair.privateKey = crypto::SecureBytes(Bytes(32, static_cast<std::uint8_t>(*seed + 1)));
        identity->exchangeKeyPair.publicKey = x25519PublicKey(backend, identity->exchangeKeyPair.privateKey);
    } else {
        identity->signingKeyPair = backend.generateEd25519KeyPair();
        identity->exchangeKeyPair = backend.generateX25519KeyPair();
    }
    identity->displayName = std::move(name);
    identity->deviceSignature = std::move(deviceSignature);
    return identity;
}

Bytes freshOffer(crypto::CryptoBackend& backend, std::shared_ptr<const DeviceIdentity> identity) {
    Handshake handshake(backend, std::move(identity), HandshakeRole::initiator);
    test::runTask(handshake.offer());
    // No offer is checked against this commitment: the handshake is dropped on return.
    handshake.receiveCommitment(Bytes(Handshake::kCommitmentBytes, 0));
    return handshake.revealOffer();
}

std::pair<PairedSession, PairedSession> pairedSessions(crypto::CryptoBackend& backend,
                                                       std::shared_ptr<const DeviceIdentity> a,
                                                       std::shared_ptr<const DeviceIdentity> b) {
    InMemoryPeerStore storeA;
    InMemoryPeerStore storeB;
    Handshake ha(backend, std::move(a), HandshakeRole::initiator);
    Handshake hb(backend, std::move(b), HandshakeRole::responder);
    test::runTask(ha.offer());
    test::runTask(hb.offer());
    ha.receiveCommitment(hb.commitment());
    hb.receiveCommitment(ha.commitment());
    // Each accept() yields the proof that the other side's finish() takes, so both accepts come
    // before either finish.
    const HandshakeProof proofA = test::runTask(ha.accept(HandshakeOffer::decode(hb.revealOffer()), storeA));
    const HandshakeProof proofB = test::runTask(hb.accept(HandshakeOffer::decode(ha.revealOffer()), storeB));
    PairedSession sa = test::runTask(ha.finish(proofB, storeA));
    PairedSession sb = test::runTask(hb.finish(proofA, storeB));
    return {std::move(sa), std::move(sb)};
}

QCoro::Task<PairedSession> RawPeer::handshake(crypto::CryptoBackend& backend, std::shared_ptr<const DeviceIdentity> id,
                                              HandshakeRole role) {
    // The handshake lives in this coroutine's frame, and awaiting the exchange below keeps it
    // alive until the end. The carrier points into this RawPeer, which must therefore outlive the
    // task.
    Handshake h(backend, std::move(id), role);
    MessageChannel* link = channel.get();
    BufferedReader* messages = &reader;
    HandshakeCarrier carrier{[link](WireMessage m) { return link->send(std::move(m)); },
                             [messages](std::string type) { return messages->nextBody(std::move(type)); }};
    auto exchange = runHandshake(h, std::move(carrier), store);
    co_return co_await exchange;
}

void RawPeer::send(std::string type, Bytes body) {
    test::runTask(channel->send(WireMessage{std::move(type), std::move(body)}));
}

bool ChannelRecorder::waitForMessages(std::size_t count, int limitMs) {
    // The end stops the wait early, but the count still decides: asked for 3 with 2 received when
    // the channel ends, this returns false.
    return pumpUntil([&] { return messages.size() >= count || ended; }, limitMs) && messages.size() >= count;
}

bool ChannelRecorder::waitForEnd(int limitMs) {
    return pumpUntil([&] { return ended; }, limitMs);
}

LoopbackPair connectLoopback() {
    LoopbackPair pair;
    pair.listener = test::runTask(LanListener::bind());
    auto accepted = nextAccepted(*pair.listener);
    pair.dialled = test::runTask(connectToPeer(DiscoveredPeer{"", {"127.0.0.1"}, pair.listener->port(), {}, {}}));
    pair.accepted.reset(test::runTask(awaitCompleter(accepted)));
    return pair;
}

RawClient connectRawClient() {
    RawClient raw;
    raw.listener = test::runTask(LanListener::bind());
    auto accepted = nextAccepted(*raw.listener);
    raw.socket = std::make_unique<QTcpSocket>();
    // This only starts the connection; the wait below turns the event loop that completes it, and
    // ends on the listener's accept rather than on the socket's own connected state.
    raw.socket->connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(raw.listener->port()));
    raw.accepted.reset(test::runTask(awaitCompleter(accepted)));
    return raw;
}

}  // namespace ostrel::link::testing
