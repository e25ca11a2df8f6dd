// A 64 MiB share session through two session runners over loopback TCP (handshake and
// verification excluded), beside its floor measured in the same run: the crypto the wire
// format mandates for the same payload, on one thread (Ed25519 sign and verify of the
// signed bytes, XChaCha20-Poly1305 seal and open of the inner form the envelope carries).
// The goal is a session within 1.5 times its floor. The session signs on a worker thread
// while the main thread seals and carries the frames, so on a loaded machine it loses
// more to other processes than the one-thread floor does: compare runs at quiet moments.
// The CPU column counts the whole process (every thread's time, the signing worker's
// included), so the two CPU figures compare the work done, whatever the machine's load.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>

#include "bench/bench_main.h"
#include "common/completer.h"
#include "crypto/primitives/default_crypto_backend.h"
#include "link/base64.h"
#include "link/in_memory_peer_store.h"
#include "link/pairing/share_envelope.h"
#include "link/share/session_runner.h"
#include "link/transport/connect_to_peer.h"
#include "link/transport/lan_listener.h"

namespace {

using namespace ostrel;
using namespace ostrel::link;

constexpr std::size_t kPayloadBytes = 64 * 1024 * 1024;

// Turns the event loop until the task has finished.
template <typename T>
T run(QCoro::Task<T> task) {
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
    QEventLoop loop;
    auto collect = [&](QCoro::Task<T> t) -> QCoro::Task<void> {
        try {
            value.emplace(co_await t);
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    auto runner = collect(std::move(task));
    if (!done) loop.exec();
    if (error) std::rethrow_exception(error);
    return std::move(*value);
}

void run(QCoro::Task<void> task) {
    auto wrapped = [](QCoro::Task<void> t) -> QCoro::Task<bool> {
        co_await t;
        co_return true;
    };
    run(wrapped(std::move(task)));
}

std::shared_ptr<const DeviceIdentity> identity(crypto::CryptoBackend& backend, const char* name) {
    auto id = std::make_shared<DeviceIdentity>();
    id->signingKeyPair = backend.generateEd25519KeyPair();
    id->exchangeKeyPair = backend.generateX25519KeyPair();
    id->displayName = name;
    return id;
}

SharePayload largePayload() {
    ShareNode node{"Archive", "secret", "", std::nullopt, {}, {}};
    node.fields.push_back(Json{{"i", "1"}, {"k", "note"}, {"v", std::string(kPayloadBytes, 'a')}});
    return SharePayload{ShareScope::secrets, {node}, "Bench", 0, std::nullopt};
}

QCoro::Task<SocketChannel*> accepted(LanListener& listener) {
    Completer<SocketChannel*> next;
    QObject::connect(&listener, &LanListener::connectionAccepted, &listener,
                     [next](SocketChannel* c) mutable { next.complete(c); });
    co_return co_await next;
}

void BM_ShareSessionLoopback64MiB(benchmark::State& state) {
    auto shared = std::make_shared<crypto::DefaultCryptoBackend>();
    crypto::CryptoBackend& backend = *shared;
    auto laptop = identity(backend, "Laptop");
    auto phone = identity(backend, "Phone");
    for (auto _ : state) {
        state.PauseTiming();
        SharePayload payload = largePayload();
        auto listener = run(LanListener::bind());
        auto accepting = accepted(*listener);
        std::unique_ptr<MessageChannel> dialled = run(connectToPeer({"", {"127.0.0.1"}, listener->port(), {}, {}}));
        std::unique_ptr<MessageChannel> server(run(std::move(accepting)));
        SessionRunner sender(shared, std::move(dialled), laptop, std::make_shared<InMemoryPeerStore>(), HandshakeRole::initiator);
        SessionRunner receiver(shared, std::move(server), phone, std::make_shared<InMemoryPeerStore>(), HandshakeRole::responder);
        for (SessionRunner* r : {&sender, &receiver}) {
            QObject::connect(r, &SessionRunner::sessionEvent, r, [r](const SessionEvent& e) {
                if (std::holds_alternative<VerifyPeerRequested>(e)) r->verifyPeer(true, 0, false);
            });
        }
        auto receiving = receiver.receive();
        auto receiverConnect = receiver.connect();
        run(sender.connect());
        run(std::move(receiverConnect));
        state.ResumeTiming();

        run(sender.send(std::move(payload)));
        const SharedPayload received = run(std::move(receiving));
        benchmark::DoNotOptimize(received->nodes.size());

        state.PauseTiming();
        run(sender.close());
        run(receiver.close());
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPayloadBytes));
}
BENCHMARK(BM_ShareSessionLoopback64MiB)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// The floor: exactly the mandated crypto of the same session, in buffers touched before
// the clock starts. The signed bytes are the payload's JSON behind its prefix; the sealed
// text is the envelope's inner form around the base64 of that payload.
void BM_MandatedCrypto64MiB(benchmark::State& state) {
    crypto::DefaultCryptoBackend backend;
    auto laptop = identity(backend, "Laptop");
    PairedSession session;
    session.sessionId = "0123456789abcdef";
    session.sessionKey = crypto::SecureBytes(backend.randomBytes(32));
    session.peerIdentityKey = laptop->signingKeyPair.publicKey;
    Bytes signedBytes = ShareEnvelope::signedPrefix(session);
    largePayload().appendTo(signedBytes);
    const std::size_t inner = base64::encodedLength(signedBytes.size()) + 128;
    Bytes box(crypto::CryptoBackend::kNonceBytes + inner + crypto::CryptoBackend::kTagBytes, 'a');
    const Bytes ad = ShareEnvelope::associatedData(session);
    for (auto _ : state) {
        const Bytes signature = laptop->sign(backend, signedBytes);
        benchmark::DoNotOptimize(backend.verify(signedBytes, laptop->signingKeyPair.publicKey, signature));
        backend.aeadEncryptInPlace(box, session.sessionKey, ad);
        benchmark::DoNotOptimize(backend.aeadDecryptInPlace(box, session.sessionKey, ad));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPayloadBytes));
}
BENCHMARK(BM_MandatedCrypto64MiB)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    return bench::runBenchmarks(argc, argv);
}
