// Merging a peer's changes: 1,000 changed nodes, each with its own rising stamp, merged into
// a vault of 10,000 items in a private temporary folder (the key gathering, both opens, the
// field merge, the re-seal and the writes), reported beside its floor measured in the same
// run: one node's bare open and seal, times the nodes merged.
//
// - awaited from the caller, as a whole;
// - off the loop, as the sync engine runs it: wall time, the CPU time the event loop's
//   thread spent on it, the longest gap between two turns of the loop (the caller's turn
//   that starts the merge included), how many gaps passed 16 ms, and the merge's steps
//   that ran in the worst turn; beside them the same two gap figures of the loop left
//   idle for as long, in the same run (on a shared or virtual machine the host takes a
//   core now and then for tens of milliseconds, merging or not);
// - the same followed by the reload the vault browser runs after each sync;
// - its steps one by one (read, open/merge/seal on the pool, the one write transaction).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>

#include <QEventLoop>
#include <QtConcurrent/QtConcurrentRun>
#include <QTimer>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <SQLiteCpp/Statement.h>

#include "application/core/clock.h"
#include "application/data/database/ostrel_database.h"
#include "application/data/database/vault_dao.h"
#include "application/data/repositories/session_read_model.h"
#include "application/data/repositories/vault_repository.h"
#include "bench/bench_main.h"
#include "bench/bench_support.h"
#include "crypto/primitives/default_crypto_backend.h"
#include "crypto/vault/vault_crypto.h"
#include "domain/keys/key_types.h"
#include "tests/crypto/vault/fake_hardware_secret.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace ostrel;
using namespace ostrel::crypto;

constexpr int kFolders = 100;
constexpr int kPerFolder = 100;
constexpr int kChangedEvery = 10;

std::vector<domain::SecretField> fieldsOf(int i, const std::string& suffix) {
    return {domain::SecretField("user", domain::KeyTypes::byId("username"), "user" + std::to_string(i)),
            domain::SecretField("pass", domain::KeyTypes::byId("password"), "secret-" + std::to_string(i) + suffix),
            domain::SecretField("note", domain::KeyTypes::byId("password"), "a note of moderate length " + suffix)};
}

// A private temporary folder and the vault crypto over a fake device secret.
struct BenchFolder {
    ostrel::test::TempDir dir;
    DefaultCryptoBackend backend;
    ostrel::crypto::test::FakeHardwareSecret hardwareSecret;
    VaultCrypto vaultCrypto{backend, hardwareSecret, wallClockOf(systemClock())};
};

// A new vault's rows written into the database; its master session.
VaultSession createVaultIn(OstrelDatabase& db, VaultCrypto& vaultCrypto) {
    VaultDao dao(db);
    CreatedVault created = vaultCrypto.createVault("bench password");
    db.transaction([&] {
        dao.writeHeader(created.header);
        dao.writeIdentity(created.identity);
        dao.writeMethod(created.method);
        dao.writeNode(created.rootNode);
        dao.writeGrant(created.rootGrant);
        dao.writeGrant(created.authorityGrant);
    });
    return std::move(created.session);
}

// A vault of 10,000 secrets in 100 folders on this device, and a peer's newer versions of
// every tenth secret. Built once for the whole run.
struct MergeFixture : BenchFolder {
    std::unique_ptr<OstrelDatabase> db;
    std::unique_ptr<VaultRepository> repo;
    std::optional<VaultSession> session;
    std::vector<NodeRecord> incoming;
    OpenNode sample;

    MergeFixture() {
        db = OstrelDatabase::open(dir.path());
        session.emplace(createVaultIn(*db, vaultCrypto));
        repo = std::make_unique<VaultRepository>(vaultCrypto, VaultDao(*db), *db);

        std::vector<OpenNode> roots = repo->reads().roots(*session);
        const OpenNode& root = roots.front();
        for (int f = 0; f < kFolders; ++f) {
            OpenNode folder =
                repo->treeWriter().createChild("Folder " + std::to_string(f), root, *session, NodeType::folder);
            for (int s = 0; s < kPerFolder; ++s) {
                const int i = f * kPerFolder + s;
                OpenNode secret = repo->treeWriter().createChild("Login " + std::to_string(i), folder, *session,
                                                                 NodeType::secret, {.fields = fieldsOf(i, "")});
                if (i % kChangedEvery == 0) changed.push_back(std::move(secret));
            }
        }
        incoming = nextIncoming();
        sample = changed.front().clone();
        // As after unlock: the browser's first view has filled the session's read model.
        repo->reads().buildProfileView(*session);
    }

    // The peer edits one field of each changed secret later than this device did, one
    // after the other: every node carries its own, rising stamp above this device's clock,
    // as a peer's fresh edits do. New versions for every round, so no round merges a
    // version it has already taken in.
    std::vector<NodeRecord> nextIncoming() {
        ++round;
        std::int64_t later = repo->currentClock() + (std::int64_t{1000} << 16);
        std::vector<NodeRecord> records;
        for (const OpenNode& node : changed) {
            ++later;
            std::vector<crypto::SecureJson> fields = node.payload->fields;
            fields[1]["v"] = std::string(fields[1]["v"].get_ref<const crypto::SecureString&>().c_str()) + "-changed-" + std::to_string(round);
            fields[1]["u"] = later;
            records.push_back(vaultCrypto.sealNode(
                node.id, node.key, node.payload->copyWith({.fields = std::move(fields), .updatedAt = later})));
        }
        return records;
    }

    std::vector<OpenNode> changed;
    int round = 0;
};

MergeFixture& fixture() {
    static MergeFixture instance;
    return instance;
}

double msSince(const QElapsedTimer& clock) { return static_cast<double>(clock.nsecsElapsed()) / 1e6; }

// The floor, measured now (so beside the figure it is compared with): each incoming node
// opened and sealed again under its key on one thread, in milliseconds for all of them.
double openAndSealMs(MergeFixture& f) {
    QElapsedTimer clock;
    clock.start();
    for (std::size_t i = 0; i < f.incoming.size(); ++i) {
        const NodePayload payload = f.vaultCrypto.openNode(f.changed[i].key, f.incoming[i]);
        benchmark::DoNotOptimize(f.vaultCrypto.sealNode(f.incoming[i].id, f.changed[i].key, payload));
    }
    return msSince(clock);
}

// Wall time and floor summed over the iterations, reported as per-iteration figures and
// their ratio.
struct Beside {
    double wallMs = 0;
    double floorMs = 0;
    double loopCpuMs = 0;

    // The peer's next versions, and the floor over them, outside the timing.
    void nextRound(benchmark::State& state, MergeFixture& f) {
        state.PauseTiming();
        f.incoming = f.nextIncoming();
        floorMs += openAndSealMs(f);
        state.ResumeTiming();
    }

    void report(benchmark::State& state, std::size_t nodes) const {
        const auto n = static_cast<double>(state.iterations());
        state.counters["wall_ms"] = wallMs / n;
        state.counters["floor_ms"] = floorMs / n;
        state.counters["x_floor"] = wallMs / floorMs;
        if (loopCpuMs > 0) {
            state.counters["loop_cpu_ms"] = loopCpuMs / n;
            state.counters["loop_cpu_x_floor"] = loopCpuMs / floorMs;
        }
        state.counters["nodes"] = static_cast<double>(nodes);
    }
};

void BM_Merge1000ChangedInto10000(benchmark::State& state) {
    MergeFixture& f = fixture();
    Beside beside;
    for (auto _ : state) {
        beside.nextRound(state, f);
        QElapsedTimer clock;
        clock.start();
        benchmark::DoNotOptimize(bench::await(f.repo->merge().mergeNodesAsync(*f.session, f.incoming, {})).written);
        beside.wallMs += msSince(clock);
    }
    beside.report(state, f.incoming.size());
}
BENCHMARK(BM_Merge1000ChangedInto10000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The turns of the event loop while a task runs, from the caller's turn that starts it
// (the task runs up to its first wait there, as when the sync engine starts a merge from a
// message it handles) to the one it completes in. A 1 ms timer ticks throughout: a turn
// is what the loop thread did between two ticks. Each of the merge's loop steps is timed
// on its own, and the steps that ran in the worst turn are named.
struct Turns {
    double worstWallMs = 0;
    // Gaps between two turns longer than a frame.
    int over16Ms = 0;
    double worstCpuMs = 0;
    std::string worstSteps;
    double prepareCpuMs = 0;
    double applyCpuMs = 0;
    double settleCpuMs = 0;
    double restampCpuMs = 0;
    // Every apply step's CPU time, for its median.
    std::vector<double> applies;

    void take(const Turns& other) {
        applies.insert(applies.end(), other.applies.begin(), other.applies.end());
        if (other.worstCpuMs > worstCpuMs) {
            worstCpuMs = other.worstCpuMs;
            worstSteps = other.worstSteps;
        }
        worstWallMs = std::max(worstWallMs, other.worstWallMs);
        over16Ms += other.over16Ms;
        prepareCpuMs = std::max(prepareCpuMs, other.prepareCpuMs);
        applyCpuMs = std::max(applyCpuMs, other.applyCpuMs);
        settleCpuMs = std::max(settleCpuMs, other.settleCpuMs);
        restampCpuMs = std::max(restampCpuMs, other.restampCpuMs);
    }

    void report(benchmark::State& state) const {
        state.counters["longest_gap_ms"] = worstWallMs;
        state.counters["gaps_over_16ms"] = over16Ms;
        state.counters["worst_turn_cpu_ms"] = worstCpuMs;
        state.counters["prepare_turn_cpu_ms"] = prepareCpuMs;
        state.counters["apply_turn_cpu_ms"] = applyCpuMs;
        state.counters["settle_turn_cpu_ms"] = settleCpuMs;
        if (restampCpuMs > 0) state.counters["restamp_turn_cpu_ms"] = restampCpuMs;
        if (!applies.empty()) {
            std::vector<double> sorted = applies;
            std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2),
                             sorted.end());
            state.counters["apply_turn_cpu_p50_ms"] = sorted[sorted.size() / 2];
        }
        state.SetLabel("worst turn: " + (worstSteps.empty() ? std::string("no merge step") : worstSteps));
    }
};

template <typename T>
T awaitTurns(VaultMerge& merge, const std::function<QCoro::Task<T>()>& start, Turns& turns) {
    QElapsedTimer clock;
    clock.start();
    qint64 lastWall = clock.nsecsElapsed();
    std::int64_t lastCpu = bench::threadCpuNs();
    std::string steps;
    const auto closeTurn = [&] {
        const qint64 wall = clock.nsecsElapsed();
        const std::int64_t cpu = bench::threadCpuNs();
        const double cpuMs = static_cast<double>(cpu - lastCpu) / 1e6;
        const double wallMs = static_cast<double>(wall - lastWall) / 1e6;
        turns.worstWallMs = std::max(turns.worstWallMs, wallMs);
        if (wallMs > 16) ++turns.over16Ms;
        if (cpuMs > turns.worstCpuMs) {
            turns.worstCpuMs = cpuMs;
            turns.worstSteps = steps;
        }
        steps.clear();
        lastWall = wall;
        lastCpu = cpu;
    };
    std::int64_t stepStart = 0;
    merge.setLoopStepObserver([&](VaultMerge::LoopStep step, bool begins) {
        if (begins) {
            stepStart = bench::threadCpuNs();
            steps += steps.empty() ? "" : " + ";
            steps += step == VaultMerge::LoopStep::prepare ? "prepare"
                     : step == VaultMerge::LoopStep::apply   ? "apply"
                     : step == VaultMerge::LoopStep::settle  ? "settle"
                                                             : "restamp";
            return;
        }
        const double ms = static_cast<double>(bench::threadCpuNs() - stepStart) / 1e6;
        double& worst = step == VaultMerge::LoopStep::prepare ? turns.prepareCpuMs
                        : step == VaultMerge::LoopStep::apply   ? turns.applyCpuMs
                        : step == VaultMerge::LoopStep::settle  ? turns.settleCpuMs
                                                                : turns.restampCpuMs;
        worst = std::max(worst, ms);
        if (step == VaultMerge::LoopStep::apply) turns.applies.push_back(ms);
    });
    std::optional<T> result;
    QEventLoop loop;
    QTimer tick;
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, closeTurn);
    tick.start();
    auto runner = [&]() -> QCoro::Task<void> {
        QCoro::Task<T> task = start();
        T value = co_await std::move(task);
        result.emplace(std::move(value));
        closeTurn();
        tick.stop();
        loop.quit();
    }();
    if (!result) loop.exec();
    merge.setLoopStepObserver(nullptr);
    return std::move(*result);
}

// Rounds of the peer's next versions, each started by `start` and awaited turn by turn:
// wall and loop CPU beside the floor of the same round, and the turns.
template <typename T>
void mergeRounds(benchmark::State& state, const std::function<QCoro::Task<T>(MergeFixture&)>& start) {
    MergeFixture& f = fixture();
    Beside beside;
    Turns turns;
    for (auto _ : state) {
        beside.nextRound(state, f);
        QElapsedTimer clock;
        clock.start();
        const std::int64_t cpuBefore = bench::threadCpuNs();
        Turns these;
        const std::function<QCoro::Task<T>()> round = [&] { return start(f); };
        benchmark::DoNotOptimize(awaitTurns(f.repo->merge(), round, these));
        beside.loopCpuMs += static_cast<double>(bench::threadCpuNs() - cpuBefore) / 1e6;
        beside.wallMs += msSince(clock);
        turns.take(these);
    }
    beside.report(state, f.incoming.size());
    turns.report(state);
    // The loop idle for as long as all the rounds took, in the same run: the gaps the
    // platform makes on its own, which no work on the loop explains.
    const bench::IdleGaps idle = bench::idleLoopGapsFor(beside.wallMs);
    state.counters["idle_longest_gap_ms"] = idle.longestMs;
    state.counters["idle_gaps_over_16ms"] = idle.over16Ms;
}

// As the sync engine merges: read on the loop, computed on the pool, one write on the loop.
void BM_Merge1000OffLoop(benchmark::State& state) {
    mergeRounds<int>(state, [](MergeFixture& f) -> QCoro::Task<int> {
        QCoro::Task<VaultMerge::MergeResult> merging = f.repo->merge().mergeNodesAsync(*f.session, f.incoming, {});
        const VaultMerge::MergeResult result = co_await std::move(merging);
        co_return result.written;
    });
}
BENCHMARK(BM_Merge1000OffLoop)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// A sync round's merge and then what follows it: the vault browser reloads its view once
// the round applied changes (started in the turn the merge completes in).
void BM_Merge1000ThenReload(benchmark::State& state) {
    mergeRounds<std::size_t>(state, [](MergeFixture& f) -> QCoro::Task<std::size_t> {
        QCoro::Task<VaultMerge::MergeResult> merging = f.repo->merge().mergeNodesAsync(*f.session, f.incoming, {});
        co_await std::move(merging);
        QCoro::Task<ProfileView> loading = f.repo->reads().loadProfileView(*f.session);
        auto view = std::make_shared<ProfileView>(co_await std::move(loading));
        const std::size_t shown = view->nodes().size();
        // The browser takes the view in over several turns; freeing ten thousand nodes at
        // once is not the reload's work, so it happens on the pool here.
        static_cast<void>(QtConcurrent::run([view = std::move(view)] {}));
        co_return shown;
    });
}
BENCHMARK(BM_Merge1000ThenReload)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The three steps timed one by one, on a read model brought up to date first (as the
// off-loop merge does before it reads).
void BM_Merge1000Steps(benchmark::State& state) {
    MergeFixture& f = fixture();
    double prepareMs = 0;
    double computeMs = 0;
    double applyMs = 0;
    double prepareCpuMs = 0;
    double applyCpuMs = 0;
    Beside beside;
    for (auto _ : state) {
        beside.nextRound(state, f);
        state.PauseTiming();
        bench::await(f.repo->reads().refreshReadModel(*f.session));
        state.ResumeTiming();
        QElapsedTimer clock;
        clock.start();
        std::int64_t cpu = bench::threadCpuNs();
        const std::int64_t readAt = f.db->changeCount();
        VaultRepository::PreparedMerge prepared = f.repo->merge().prepareMerge(*f.session, f.incoming, {});
        prepareMs += msSince(clock);
        prepareCpuMs += static_cast<double>(bench::threadCpuNs() - cpu) / 1e6;
        clock.restart();
        VaultCrypto worker = f.vaultCrypto;
        VaultRepository::ComputedMerge computed = VaultMerge::computeMerge(worker, prepared, nullptr);
        computeMs += msSince(clock);
        clock.restart();
        cpu = bench::threadCpuNs();
        benchmark::DoNotOptimize(bench::await(f.repo->merge().applyMerge(*f.session, prepared, computed, readAt)));
        applyMs += msSince(clock);
        applyCpuMs += static_cast<double>(bench::threadCpuNs() - cpu) / 1e6;
        state.PauseTiming();
        for (auto& item : prepared.items) item.key.destroy();
        state.ResumeTiming();
    }
    beside.wallMs = prepareMs + computeMs + applyMs;
    beside.report(state, f.incoming.size());
    const auto n = static_cast<double>(state.iterations());
    state.counters["prepare_ms"] = prepareMs / n;
    state.counters["compute_ms"] = computeMs / n;
    state.counters["apply_ms"] = applyMs / n;
    state.counters["prepare_cpu_ms"] = prepareCpuMs / n;
    state.counters["apply_cpu_ms"] = applyCpuMs / n;
}
BENCHMARK(BM_Merge1000Steps)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// What a device typed while its clock ran a day fast, stamped again once the clock is set
// right: a vault of 10,000 items in 100 folders, every row written under the fast clock, a
// fresh copy of it for each round, and a peer's version of one item (stamped by a right
// clock) whose merge stamps all of them again, as the sync engine runs it. Beside the turns
// of the loop: the floor measured in the same run, every restamped node opened and sealed
// again on one thread, and the idle loop's gaps for as long.
struct AheadFixture : BenchFolder {
    static constexpr std::int64_t kAheadMs = 25LL * 3'600'000;

    std::unique_ptr<OstrelDatabase> seed;
    std::optional<VaultSession> session;
    NodeRecord theirs;

    AheadFixture() {
        seed = OstrelDatabase::open(dir.path() / "seed");
        session.emplace(createVaultIn(*seed, vaultCrypto));
        VaultRepository fast(vaultCrypto, VaultDao(*seed), *seed,
                             [] { return QDateTime::currentMSecsSinceEpoch() + kAheadMs; });
        std::vector<OpenNode> roots = fast.reads().roots(*session);
        std::optional<OpenNode> first;
        for (int f = 0; f < kFolders; ++f) {
            OpenNode folder =
                fast.treeWriter().createChild("Folder " + std::to_string(f), roots.front(), *session, NodeType::folder);
            for (int s = 0; s < kPerFolder; ++s) {
                const int i = f * kPerFolder + s;
                OpenNode secret = fast.treeWriter().createChild("Login " + std::to_string(i), folder, *session,
                                                                NodeType::secret, {.fields = fieldsOf(i, "")});
                if (!first) first = secret.clone();
                secret.key.destroy();
            }
            folder.key.destroy();
        }
        // The peer, whose clock is right, changed one field of the first item (and holds
        // the item as stamped by a right clock).
        std::vector<crypto::SecureJson> fields = first->payload->fields;
        const std::int64_t now = QDateTime::currentMSecsSinceEpoch() << 16;
        for (crypto::SecureJson& field : fields) field["u"] = now;
        fields[1]["v"] = "changed by a peer";
        theirs = vaultCrypto.sealNode(first->id, first->key,
                                      first->payload->copyWith({.fields = std::move(fields), .updatedAt = now}));
        first->key.destroy();
        for (OpenNode& node : roots) node.key.destroy();
    }

    // A fresh copy of the seed with its own repository on the right clock, its view loaded
    // as after unlock.
    struct Copy {
        ostrel::test::TempDir dir;
        std::unique_ptr<OstrelDatabase> db;
        std::unique_ptr<VaultRepository> repo;
    };
    std::unique_ptr<Copy> copy() {
        auto out = std::make_unique<Copy>();
        const auto target = OstrelDatabase::pathIn(out->dir.path());
        std::filesystem::create_directories(target.parent_path());
        SQLite::Statement vacuum(seed->connection(), "VACUUM INTO ?");
        vacuum.bind(1, target.string());
        vacuum.exec();
        out->db = OstrelDatabase::open(out->dir.path());
        out->repo = std::make_unique<VaultRepository>(vaultCrypto, VaultDao(*out->db), *out->db);
        out->repo->reads().buildProfileView(*session);
        return out;
    }
};

// Each readable node of the copy opened and sealed again under its key on one thread, in
// milliseconds: what stamping every one of them again costs at the least.
double restampFloorMs(AheadFixture& f, AheadFixture::Copy& copy) {
    const std::vector<OpenedGrantPtr> entries = copy.repo->reads().heldModel(*f.session)->grants();
    VaultDao dao(*copy.db);
    QElapsedTimer clock;
    clock.start();
    for (const OpenedGrantPtr& entry : entries) {
        if (!entry->isContent() || !entry->readable()) continue;
        const std::optional<NodeRecord> row = dao.readNode(entry->grant.nodeId);
        const NodePayload payload = f.vaultCrypto.openNode(*entry->key, *row);
        benchmark::DoNotOptimize(f.vaultCrypto.sealNode(row->id, *entry->key, payload));
    }
    return msSince(clock);
}

void BM_RestampAhead10000OffLoop(benchmark::State& state) {
    static AheadFixture f;
    Beside beside;
    Turns turns;
    int restamped = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<AheadFixture::Copy> copy = f.copy();
        beside.floorMs += restampFloorMs(f, *copy);
        state.ResumeTiming();
        QElapsedTimer clock;
        clock.start();
        const std::int64_t cpuBefore = bench::threadCpuNs();
        Turns these;
        const std::function<QCoro::Task<int>()> round = [&]() -> QCoro::Task<int> {
            QCoro::Task<VaultMerge::MergeResult> merging =
                copy->repo->merge().mergeNodesAsync(*f.session, {f.theirs}, {});
            const VaultMerge::MergeResult result = co_await std::move(merging);
            co_return result.written;
        };
        benchmark::DoNotOptimize(awaitTurns(copy->repo->merge(), round, these));
        beside.loopCpuMs += static_cast<double>(bench::threadCpuNs() - cpuBefore) / 1e6;
        beside.wallMs += msSince(clock);
        turns.take(these);
        state.PauseTiming();
        // Every row stamped again: nothing stored is past what a right clock accepts.
        const std::int64_t allowance = (QDateTime::currentMSecsSinceEpoch() + 60'000) << 16;
        restamped = 0;
        for (const OpenedGrantPtr& entry : copy->repo->reads().heldModel(*f.session)->grants()) {
            if (entry->readable() && VaultMerge::maxOrderingTimestamp(*entry->payload) < allowance) ++restamped;
        }
        copy.reset();
        state.ResumeTiming();
    }
    beside.report(state, static_cast<std::size_t>(restamped));
    turns.report(state);
    const bench::IdleGaps idle = bench::idleLoopGapsFor(beside.wallMs);
    state.counters["idle_longest_gap_ms"] = idle.longestMs;
    state.counters["idle_gaps_over_16ms"] = idle.over16Ms;
}
BENCHMARK(BM_RestampAhead10000OffLoop)->Unit(benchmark::kMillisecond)->Iterations(5);

// The floor alone: one node of the same size opened and sealed again under its key.
void BM_OpenAndSealOneNode(benchmark::State& state) {
    MergeFixture& f = fixture();
    const NodeRecord record = f.incoming.front();
    for (auto _ : state) {
        const NodePayload payload = f.vaultCrypto.openNode(f.sample.key, record);
        benchmark::DoNotOptimize(f.vaultCrypto.sealNode(record.id, f.sample.key, payload));
    }
}
BENCHMARK(BM_OpenAndSealOneNode)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    return ostrel::bench::runBenchmarks(argc, argv);
}
