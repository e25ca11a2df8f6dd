// Background sync between two devices that each hold the same 10,000-item vault, over
// loopback TCP: from syncNow on one device until both roots are equal, after one item
// and after 1,000 items changed on it. Reported with the bytes both sides sent, beside
// the floor measured in the same run: a bare copy of the same changed rows over the same
// kind of channel (one message, written in one transaction). And the sync root, asked
// again with nothing changed (cached) and after one change (recomputed).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>

#include "application/core/clock.h"
#include "application/data/database/ostrel_database.h"
#include "application/data/database/vault_dao.h"
#include "application/data/repositories/vault_repository.h"
#include "application/data/sync/device_sync.h"
#include "application/data/sync/sync_session.h"
#include "bench/bench_main.h"
#include "bench/bench_support.h"
#include "crypto/primitives/default_crypto_backend.h"
#include "crypto/vault/vault_crypto.h"
#include "link/transport/socket_channel.h"
#include "tests/crypto/vault/fake_hardware_secret.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace ostrel;
using namespace ostrel::crypto;

// 100 folders of 100 items give the 10,000 items that edit() picks from.
constexpr int kFolders = 100;
constexpr int kPerFolder = 100;

using ostrel::bench::fieldsOf;

// Joins two sockets through a short-lived listener on a port the system picks (port 0), and wraps
// each end in a channel.
std::pair<std::unique_ptr<link::MessageChannel>, std::unique_ptr<link::MessageChannel>> tcpPair() {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    auto* client = new QTcpSocket();
    client->connectToHost(QHostAddress::LocalHost, server.serverPort());
    // Both ends connect through events, so the loop is turned until the listener has a pending
    // connection and the client reports itself connected.
    while (!server.hasPendingConnections() || client->state() != QAbstractSocket::ConnectedState) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    QTcpSocket* accepted = server.nextPendingConnection();
    // The accepted socket is a child of the server, which is destroyed when this function returns;
    // without a parent it lives on in its channel.
    accepted->setParent(nullptr);
    // As the program's own listener and dialler set it: small messages go at once.
    for (QTcpSocket* socket : {client, accepted}) socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    return {std::make_unique<link::SocketChannel>(client), std::make_unique<link::SocketChannel>(accepted)};
}

// Members are destroyed in reverse order, so the sync and the repository go before the database
// they were built on, and the database before its folder.
struct Device {
    ostrel::test::TempDir dir;
    std::unique_ptr<OstrelDatabase> db;
    std::unique_ptr<VaultRepository> repo;
    std::unique_ptr<DeviceSync> sync;
};

// Two devices on one backend, hardware secret and vault session, joined by a TCP channel. The sync
// sessions are declared last, so they are destroyed before the devices they were built from.
struct SyncFixture {
    DefaultCryptoBackend backend;
    ostrel::crypto::test::FakeHardwareSecret hardwareSecret;
    VaultCrypto vaultCrypto{backend, hardwareSecret, wallClockOf(systemClock())};
    Device a, b;
    std::optional<VaultSession> session;
    std::vector<OpenNode> secrets;
    std::unique_ptr<SyncSession> sessionA, sessionB;
    int round = 0;

    // Needs d.db to be open already, since both objects are built on it.
    void open(Device& d) {
        d.repo = std::make_unique<VaultRepository>(vaultCrypto, VaultDao(*d.db), *d.db);
        d.sync = std::make_unique<DeviceSync>(*d.db, VaultDao(*d.db), hardwareSecret);
    }

    SyncFixture() {
        a.db = OstrelDatabase::open(a.dir.path());
        open(a);
        session.emplace(ostrel::bench::await(a.repo->createVault("bench password")));
        secrets = ostrel::bench::fillFolders(*a.repo, *session, kFolders, kPerFolder);
        // B starts as a copy of A's filled database, not as a vault of its own, so one vault
        // session serves both devices.
        b.db = ostrel::bench::copyVaultDatabase(*a.db, b.dir.path());
        open(b);
        auto [ca, cb] = tcpPair();
        const auto make = [&](Device& d, std::unique_ptr<link::MessageChannel> channel) {
            return std::make_unique<SyncSession>(std::move(channel), *d.repo, *d.sync, *session,
                                                 SecureBytes::copyOf(*hardwareSecret.stored()), backend, nullptr);
        };
        sessionA = make(a, std::move(ca));
        sessionB = make(b, std::move(cb));
        // A first round runs here, so that whatever only a first round has to do stays out of the
        // timed ones.
        ostrel::bench::await(sessionA->syncNow());
    }

    // Edits `count` items on device A, each a new version of one field.
    std::vector<std::string> edit(int count) {
        // Raised before use, so each call writes a new suffix ("-r1", then "-r2") and no edit
        // repeats the text of an earlier round.
        ++round;
        std::vector<std::string> ids;
        for (int i = 0; i < count; ++i) {
            // Steps of ten, shifted by the round: with 10,000 secrets, 1,000 edits in round 3
            // touch items 3, 13 and so on up to 9993. Beyond 1,000 edits the index would wrap and
            // items would repeat.
            OpenNode& node = secrets[static_cast<std::size_t>((i * 10 + round) % secrets.size())];
            // The updated node replaces the old one in `secrets`, so the next edit of this item
            // starts from its newest version.
            node = a.repo->treeWriter().updateNode(fieldsOf(i, "-r" + std::to_string(round)), node);
            ids.push_back(node.id);
        }
        return ids;
    }
};

// Built on first use, which comes after main has made the application that its sockets need. The
// benchmarks share it, so each one inherits the state the one before left.
SyncFixture& fixture() {
    static SyncFixture instance;
    return instance;
}

void syncAfter(benchmark::State& state, int changed) {
    SyncFixture& f = fixture();
    std::size_t bytes = 0;
    bool equal = true;
    for (auto _ : state) {
        state.PauseTiming();
        f.edit(changed);
        // The counters are running totals, so the bytes of one round are the difference around it,
        // both directions together.
        const std::size_t before = f.sessionA->wire().bytesSent() + f.sessionB->wire().bytesSent();
        state.ResumeTiming();
        const SyncSession::RoundOutcome outcome = ostrel::bench::await(f.sessionA->syncNow());
        state.PauseTiming();
        // One failed round or one mismatch keeps this false for the whole run. The roots are
        // compared with the timer paused, so computing them is not charged to the sync.
        equal = equal && outcome == SyncSession::RoundOutcome::exchanged && f.a.sync->syncRoot() == f.b.sync->syncRoot();
        bytes = f.sessionA->wire().bytesSent() + f.sessionB->wire().bytesSent() - before;
        state.ResumeTiming();
    }
    state.counters["wire_bytes"] = static_cast<double>(bytes);
    state.counters["roots_equal"] = equal ? 1 : 0;
}

// The floor: the same changed rows, read, sent as one message and written in one
// transaction on the other side.
void bareCopy(benchmark::State& state, int changed) {
    SyncFixture& f = fixture();
    // A channel pair of its own, so the copied rows never mix with the messages of the two sync
    // sessions.
    auto [from, to] = tcpPair();
    std::optional<link::WireMessage> arrived;
    QObject::connect(to.get(), &link::MessageChannel::messageReceived, to.get(),
                     [&](const link::WireMessage& m) { arrived = m; });
    // Listening starts once the handler is connected, so no message can arrive unheard.
    to->listen();
    std::size_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::vector<std::string> ids = f.edit(changed);
        state.ResumeTiming();
        VaultSnapshot rows;
        rows.header = *VaultDao(*f.a.db).readHeader();
        rows.nodes = VaultDao(*f.a.db).readNodes(ids);
        Bytes body = rows.toBytes();
        // Taken before the body is moved into the message; it counts the serialised rows alone,
        // without what the channel adds.
        bytes = body.size();
        // Cleared before sending, or the wait below would end at once on the previous iteration's
        // message.
        arrived.reset();
        ostrel::bench::await(from->send(link::WireMessage{"rows", std::move(body)}));
        while (!arrived) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        const VaultSnapshot received = VaultSnapshot::fromBytes(arrived->body);
        VaultDao dao(*f.b.db);
        f.b.db->transaction([&] { dao.writeNodes(received.nodes); });
    }
    state.counters["wire_bytes"] = static_cast<double>(bytes);
    // Bring B level again for the next benchmark.
    ostrel::bench::await(f.sessionA->syncNow());
}

void BM_SyncOneChangedItem(benchmark::State& state) { syncAfter(state, 1); }
void BM_BareCopyOneChangedRow(benchmark::State& state) { bareCopy(state, 1); }
void BM_Sync1000ChangedItems(benchmark::State& state) { syncAfter(state, 1000); }
void BM_BareCopy1000ChangedRows(benchmark::State& state) { bareCopy(state, 1000); }

void BM_SyncRootUnchanged(benchmark::State& state) {
    SyncFixture& f = fixture();
    // Asked once before the timed loop, so that the first timed call already finds the root
    // computed.
    f.a.sync->syncRoot();
    for (auto _ : state) benchmark::DoNotOptimize(f.a.sync->syncRoot());
}

void BM_SyncRootAfterOneChange(benchmark::State& state) {
    SyncFixture& f = fixture();
    for (auto _ : state) {
        state.PauseTiming();
        // Each iteration needs a fresh edit, or the root would be answered from the cache. These
        // edits are not synced, so A ends ahead of B.
        f.edit(1);
        state.ResumeTiming();
        benchmark::DoNotOptimize(f.a.sync->syncRoot());
    }
}

// Fixed counts bound the untimed edits too: 3 iterations of 1,000 items already write 3,000 new
// versions. The unchanged root edits nothing, so the library may choose its count.
BENCHMARK(BM_SyncOneChangedItem)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_BareCopyOneChangedRow)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_Sync1000ChangedItems)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BareCopy1000ChangedRows)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SyncRootUnchanged)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SyncRootAfterOneChange)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    return bench::runBenchmarks(argc, argv);
}
