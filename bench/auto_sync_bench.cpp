// The background sync engine between two devices that each hold the same 10,000-item
// vault (folders of 50), over real sockets on 127.0.0.1 (each engine is handed the
// other's port instead of discovering it):
// - idle and converged: the CPU a simulated minute of one side's timers costs (the
//   20 s tick, the root it reads, the rounds and media inventory it starts, and the
//   other side's answers), with the engine's timers on a fake clock moved through the
//   minute, beside its floor: the same minute's loop with that clock standing still;
// - one edit on A: from the edit's commit to B's applied callback, and to the end of the
//   300 ms trailing pass a burst of changes ends with, beside a bare round trip over a
//   loopback socket of a message of the same size as the edited row.
// Run it inside a network namespace of its own, with only loopback up.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <memory>
#include <optional>

#include "application/core/clock.h"
#include "application/data/database/ostrel_database.h"
#include "application/data/database/vault_dao.h"
#include "application/data/media/encrypted_file_store.h"
#include "application/data/media/media_repository.h"
#include "application/data/repositories/vault_repository.h"
#include "application/data/sync/auto_sync_service.h"
#include "application/data/sync/device_sync.h"
#include "application/data/sync/membership_service.h"
#include "application/data/sync/sync_session_maker.h"
#include "bench/bench_main.h"
#include "bench/bench_support.h"
#include "bench/support/event_loop.h"
#include "crypto/primitives/default_crypto_backend.h"
#include "crypto/vault/vault_crypto.h"
#include "link/device_identity.h"
#include "link/transport/socket_channel.h"
#include "tests/application/data/sync/engine_fakes.h"
#include "tests/application/data/sync/loopback_rendezvous.h"
#include "tests/crypto/vault/fake_hardware_secret.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace ostrel;
using namespace ostrel::crypto;

constexpr int kFolders = 200;
constexpr int kPerFolder = 50;
constexpr std::int64_t kMinuteMs = 60'000;
constexpr auto kChangeDelay = std::chrono::milliseconds(300);

using ostrel::bench::fieldsOf;
using ostrel::bench::processCpuSeconds;
using ostrel::bench::turnLoop;
using ostrel::bench::turnUntil;

struct Device {
    std::string name;
    ostrel::test::TempDir dir;
    ostrel::test::TempDir mediaDir;
    std::unique_ptr<OstrelDatabase> db;
    std::unique_ptr<VaultRepository> repo;
    std::unique_ptr<DeviceSync> sync;
    std::shared_ptr<const link::DeviceIdentity> identity;
    std::unique_ptr<EncryptedFileStore> files;
    std::unique_ptr<MediaRepository> media;
    std::unique_ptr<MembershipService> membership;
    std::shared_ptr<ostrel::test::FakeTimers> fakeTimers;
    std::unique_ptr<AutoSyncService> engine;
    int applied = 0;
    // Rounds that ran to the end.
    int synced = 0;
};

struct Pair {
    DefaultCryptoBackend backend;
    ostrel::crypto::test::FakeHardwareSecret hardwareSecret;
    VaultCrypto vaultCrypto{backend, hardwareSecret, wallClockOf(systemClock())};
    std::optional<VaultSession> session;
    std::vector<OpenNode> secrets;
    Device a, b;
    std::shared_ptr<ostrel::test::LoopbackDirectory> directory = std::make_shared<ostrel::test::LoopbackDirectory>();

    void open(Device& d, const std::string& name) {
        d.name = name;
        d.repo = std::make_unique<VaultRepository>(vaultCrypto, VaultDao(*d.db), *d.db);
        d.sync = std::make_unique<DeviceSync>(*d.db, VaultDao(*d.db), hardwareSecret);
        auto identity = std::make_shared<link::DeviceIdentity>();
        identity->signingKeyPair = backend.generateEd25519KeyPair();
        identity->exchangeKeyPair = backend.generateX25519KeyPair();
        identity->displayName = name;
        d.identity = identity;
        d.files = std::make_unique<EncryptedFileStore>(d.mediaDir.path(), backend);
        d.media = std::make_unique<MediaRepository>(*d.db, *d.files, backend);
        d.membership = std::make_unique<MembershipService>(backend, VaultDao(*d.db), *d.repo, d.identity);
    }

    Pair() {
        a.db = OstrelDatabase::open(a.dir.path());
        open(a, "Desk");
        session.emplace(ostrel::bench::await(a.repo->createVault("bench password")));
        secrets = ostrel::bench::fillFolders(*a.repo, *session, kFolders, kPerFolder);
        b.db = ostrel::bench::copyVaultDatabase(*a.db, b.dir.path());
        open(b, "Laptop");
    }

    // Starts both engines on real timers, or each on a fake clock of its own.
    void start(bool fakeClock) {
        for (Device* d : {&a, &b}) {
            auto parts = std::make_shared<SyncSessionParts>(SyncSessionParts{
                .repository = *d->repo,
                .deviceSync = *d->sync,
                .session = *session,
                .backend = backend,
                .media = *d->media,
                .files = *d->files,
                .authorityKey = d->repo->header()->authorityPublicKey,
                .identity = d->identity,
                .revocations = [m = d->membership.get()] { return m->effectiveRevocations(); },
                .onApplied = [d] { ++d->applied; },
                .onRevoked = [] {},
                .options = {},
            });
            AutoSyncService::Inputs in;
            in.hardwareSecret = SecureBytes::copyOf(*hardwareSecret.stored());
            in.accountTag = "account";
            in.ownFingerprint = d->identity->fingerprint();
            in.syncRoot = [s = d->sync.get()] { return s->syncRoot(); };
            in.makeSession = makeSyncSessionMaker(parts);
            in.makeRendezvous = [this, fp = d->identity->fingerprint()]() -> std::unique_ptr<link::Rendezvous> {
                return std::make_unique<ostrel::test::LoopbackRendezvous>(directory, fp);
            };
            in.revocations = [m = d->membership.get()] { return m->effectiveRevocations(); };
            in.onSynced = [d](const std::string&) { ++d->synced; };
            if (fakeClock) {
                d->fakeTimers = std::make_shared<ostrel::test::FakeTimers>(1'000'000);
                in.timers = d->fakeTimers;
                in.nowMs = [t = d->fakeTimers] { return t->clock().nowMs(); };
            }
            d->engine = std::make_unique<AutoSyncService>(std::move(in));
            ostrel::bench::await(d->engine->start());
        }
    }

    bool converged() const { return a.sync->syncRoot() == b.sync->syncRoot(); }

    // Both engines connected and their roots equal, with the rounds that got them there
    // over.
    void settle() {
        turnUntil([&] { return a.engine->sessions().count() > 0 && b.engine->sessions().count() > 0; });
        ostrel::bench::await(a.engine->syncNow());
        ostrel::bench::await(b.engine->syncNow());
        turnUntil([&] { return converged(); });
        turnLoop(500);
    }

    ~Pair() {
        for (Device* d : {&a, &b}) {
            if (d->engine) ostrel::bench::await(d->engine->stop());
        }
        for (OpenNode& node : secrets) node.key.destroy();
        if (session) session->destroy();
    }
};

// A simulated minute: sixty steps of a second, the loop turned in between so that the
// rounds a tick starts run to their end before the next second. `side` moves its timers a
// second each step; none leaves them standing (the floor). The process's CPU over it.
double cpuOfMinute(Device* side) {
    const double start = processCpuSeconds();
    for (std::int64_t ms = 0; ms < kMinuteMs; ms += 1000) {
        if (side) side->fakeTimers->advance(std::chrono::milliseconds(1000));
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        turnLoop(5);
    }
    turnLoop(200);
    return processCpuSeconds() - start;
}

// A minute of one side's timers beside its floor, measured the same way in the same run:
// the same two settled engines and the same loop, once with the side's clock standing still
// (what the process spends anyway: the loop's turns, the other threads) and once moving.
void idleMinuteOf(benchmark::State& state, bool sideA) {
    Pair pair;
    pair.start(true);
    pair.settle();
    Device& side = sideA ? pair.a : pair.b;
    double floorCpu = 0;
    double cpu = 0;
    int rounds = 0;
    for (auto _ : state) {
        floorCpu = cpuOfMinute(nullptr);
        const int before = pair.a.synced + pair.b.synced;
        cpu = cpuOfMinute(&side);
        rounds = pair.a.synced + pair.b.synced - before;
    }
    state.counters["cpu_ms_per_minute"] = cpu * 1000;
    state.counters["floor_cpu_ms_per_minute"] = floorCpu * 1000;
    state.counters["above_floor_ms_per_minute"] = (cpu - floorCpu) * 1000;
    state.counters["core_percent"] = cpu / (kMinuteMs / 1000.0) * 100;
    state.counters["floor_core_percent"] = floorCpu / (kMinuteMs / 1000.0) * 100;
    state.counters["synced_rounds"] = rounds;
    state.counters["roots_equal"] = pair.converged() ? 1 : 0;
}

void BM_IdleMinuteSideA(benchmark::State& state) { idleMinuteOf(state, true); }
BENCHMARK(BM_IdleMinuteSideA)->Iterations(1)->Unit(benchmark::kMillisecond);
void BM_IdleMinuteSideB(benchmark::State& state) { idleMinuteOf(state, false); }
BENCHMARK(BM_IdleMinuteSideB)->Iterations(1)->Unit(benchmark::kMillisecond);

// Shared by the edit and its floor; gone before the application is.
std::unique_ptr<Pair> g_livePair;

Pair& livePair() {
    if (!g_livePair) {
        g_livePair = std::make_unique<Pair>();
        g_livePair->start(false);
        g_livePair->settle();
    }
    return *g_livePair;
}

// What the vault's change hook drives: a pass at the first change, and another 300 ms
// after the last change of a burst.
struct ChangeDriver {
    AutoSyncService& engine;
    std::vector<QCoro::Task<void>> passes;
    std::unique_ptr<QTimer> trailing;
    bool pending = false;
    bool trailingDone = false;

    void changed() {
        if (!pending) passes.push_back(engine.syncNow());
        pending = true;
        trailingDone = false;
        trailing = std::make_unique<QTimer>();
        trailing->setSingleShot(true);
        QObject::connect(trailing.get(), &QTimer::timeout, [this] {
            pending = false;
            passes.push_back(runTrailing());
        });
        trailing->start(kChangeDelay);
    }
    QCoro::Task<void> runTrailing() {
        QCoro::Task<void> pass = engine.syncNow();
        co_await std::move(pass);
        trailingDone = true;
    }
};

void BM_EditVisibleOnB(benchmark::State& state) {
    Pair& pair = livePair();
    ChangeDriver driver{*pair.a.engine};
    const std::uint64_t token = pair.a.repo->setOnChange([&driver] { driver.changed(); });
    int round = 0;
    double appliedMs = 0;
    double trailingMs = 0;
    bool equal = true;
    for (auto _ : state) {
        state.PauseTiming();
        const int appliedBefore = pair.b.applied;
        ++round;
        OpenNode& node = pair.secrets[static_cast<std::size_t>((round * 37) % pair.secrets.size())];
        QElapsedTimer clock;
        node = pair.a.repo->treeWriter().updateNode(fieldsOf(round, "-r" + std::to_string(round)), node);
        clock.start();
        turnUntil([&] { return pair.b.applied > appliedBefore; });
        const qint64 applied = clock.nsecsElapsed();
        turnUntil([&] { return driver.trailingDone; });
        const qint64 settled = clock.nsecsElapsed();
        appliedMs += static_cast<double>(applied) / 1e6;
        trailingMs += static_cast<double>(settled) / 1e6;
        state.SetIterationTime(static_cast<double>(applied) / 1e9);
        equal = equal && pair.converged();
        driver.passes.clear();
        state.ResumeTiming();
    }
    pair.a.repo->clearOnChange(token);
    const auto n = static_cast<double>(state.iterations());
    state.counters["to_applied_ms"] = appliedMs / n;
    state.counters["to_trailing_pass_end_ms"] = trailingMs / n;
    state.counters["roots_equal"] = equal ? 1 : 0;
}
BENCHMARK(BM_EditVisibleOnB)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

std::pair<std::unique_ptr<link::MessageChannel>, std::unique_ptr<link::MessageChannel>> tcpPair() {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    auto* client = new QTcpSocket();
    client->connectToHost(QHostAddress::LocalHost, server.serverPort());
    turnUntil([&] { return server.hasPendingConnections() && client->state() == QAbstractSocket::ConnectedState; });
    QTcpSocket* accepted = server.nextPendingConnection();
    accepted->setParent(nullptr);
    for (QTcpSocket* socket : {client, accepted}) socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    return {std::make_unique<link::SocketChannel>(client), std::make_unique<link::SocketChannel>(accepted)};
}

// The floor: one message the size of the edited row there and back over a loopback socket.
void BM_BareLoopbackRoundTripFloor(benchmark::State& state) {
    Pair& pair = livePair();
    const std::size_t rowBytes = VaultDao(*pair.a.db).readNode(pair.secrets.front().id)->sealed.size();
    auto [near, far] = tcpPair();
    int echoed = 0;
    std::vector<QCoro::Task<void>> sends;
    QObject::connect(far.get(), &link::MessageChannel::messageReceived, [&, f = far.get()](const link::WireMessage& m) {
        sends.push_back(f->send(m));
    });
    QObject::connect(near.get(), &link::MessageChannel::messageReceived, [&](const link::WireMessage&) { ++echoed; });
    near->listen();
    far->listen();
    for (auto _ : state) {
        const int before = echoed;
        QElapsedTimer clock;
        clock.start();
        sends.push_back(near->send(link::WireMessage{"row", Bytes(rowBytes, 7)}));
        turnUntil([&] { return echoed > before; });
        state.SetIterationTime(static_cast<double>(clock.nsecsElapsed()) / 1e9);
    }
    state.counters["message_bytes"] = static_cast<double>(rowBytes);
}
BENCHMARK(BM_BareLoopbackRoundTripFloor)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int result = ostrel::bench::runBenchmarks(argc, argv);
    g_livePair.reset();
    return result;
}
