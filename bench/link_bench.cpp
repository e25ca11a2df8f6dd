// A 64 MiB share payload through the session runner over loopback TCP (handshake
// excluded), beside the floor: the same number of bytes through a bare loopback socket
// pair on the same event loop.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTcpServer>
#include <QTcpSocket>

#include "crypto/primitives/default_crypto_backend.h"
#include "common/completer.h"
#include "link/in_memory_peer_store.h"
#include "link/transport/connect_to_peer.h"
#include "link/transport/lan_listener.h"
#include "link/transport/session_runner.h"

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

void BM_SessionRunnerLoopback64MiB(benchmark::State& state) {
    crypto::DefaultCryptoBackend backend;
    auto laptop = identity(backend, "Laptop");
    auto phone = identity(backend, "Phone");
    const SharePayload payload = largePayload();
    for (auto _ : state) {
        state.PauseTiming();
        auto listener = run(LanListener::bind());
        auto accepting = accepted(*listener);
        std::unique_ptr<MessageChannel> dialled = run(connectToPeer({"", {"127.0.0.1"}, listener->port(), {}, {}}));
        std::unique_ptr<MessageChannel> server(run(std::move(accepting)));
        SessionRunner sender(backend, std::move(dialled), laptop, std::make_shared<InMemoryPeerStore>(), HandshakeRole::initiator);
        SessionRunner receiver(backend, std::move(server), phone, std::make_shared<InMemoryPeerStore>(), HandshakeRole::responder);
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

        run(sender.send(payload));
        const SharePayload received = run(std::move(receiving));
        benchmark::DoNotOptimize(received.nodes.size());

        state.PauseTiming();
        run(sender.close());
        run(receiver.close());
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPayloadBytes));
}
BENCHMARK(BM_SessionRunnerLoopback64MiB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_RawLoopbackSocket64MiB(benchmark::State& state) {
    const QByteArray chunk(1024 * 1024, 'a');
    for (auto _ : state) {
        state.PauseTiming();
        QTcpServer server;
        server.listen(QHostAddress::LocalHost, 0);
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, server.serverPort());
        QEventLoop connecting;
        QObject::connect(&server, &QTcpServer::newConnection, &connecting, &QEventLoop::quit);
        connecting.exec();
        QTcpSocket* peer = server.nextPendingConnection();
        state.ResumeTiming();

        std::size_t written = 0;
        std::size_t read = 0;
        QEventLoop loop;
        const auto writeMore = [&] {
            while (written < kPayloadBytes && client.bytesToWrite() < 4 * chunk.size()) {
                client.write(chunk);
                written += static_cast<std::size_t>(chunk.size());
            }
        };
        QObject::connect(&client, &QTcpSocket::bytesWritten, &loop, writeMore);
        QObject::connect(peer, &QTcpSocket::readyRead, &loop, [&] {
            read += static_cast<std::size_t>(peer->readAll().size());
            if (read >= kPayloadBytes) loop.quit();
        });
        writeMore();
        loop.exec();
        benchmark::DoNotOptimize(read);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPayloadBytes));
}
BENCHMARK(BM_RawLoopbackSocket64MiB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
