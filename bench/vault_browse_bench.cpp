// Browsing a large vault, each figure beside its floor measured in the same run, over vaults
// of 2,500, 5,000 and 10,000 items in folders of 50 (each in a private temporary folder):
//
// - the first view after unlock (a repository that has opened nothing), on the worker pool
//   and on one worker, beside the floor of one X25519 per grant plus the bare open; loaded
//   off the loop, whole and with only the folders and top-level nodes opened; with the
//   device's grant cache empty, and filled by an earlier opening (beside the bare open);
// - every reload after the first, warm and after 100 rows changed (as after a sync), beside
//   the bare AEAD open + JSON parse of the same nodes;
// - ancestorFolders, linkedPlacements, listArchived, the permanent deletion of one item and
//   the profile list after a merge, warm, at each size (they must grow linearly); the first
//   three also as the first call after a write (one new secret), which must not grow with
//   the vault;
// - the longest gap between two ticks of the event loop while the view loads, while the
//   rest fills in behind the first view and while a merge of 1,000 changed nodes runs, all
//   off the loop, and while one archived item is deleted for good, beside the longest gap
//   of the idle loop.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThreadPool>
#include <QTimer>
#include <qcoro/qcorotimer.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>

#include "application/core/async/worker_pool.h"
#include "application/data/repositories/vault_repository.h"
#include "bench/bench_main.h"
#include "bench/bench_repository.h"
#include "bench/bench_support.h"
#include "crypto/model/aad.h"
#include "crypto/primitives/sealed_box.h"
#include "domain/keys/key_types.h"

namespace {

using namespace ostrel;

constexpr int kItemsPerFolder = 50;

using bench::await;

struct Vault : bench::BenchRepository {
    explicit Vault(int items) {
        session.emplace(await(repo.createVault("benchmark password")));
        OpenNode root = std::move(repo.reads().roots(*session).front());
        const domain::SecretKeyType& password = domain::KeyTypes::byId("password");
        for (int f = 0; f * kItemsPerFolder < items; ++f) {
            OpenNode folder =
                repo.treeWriter().createChild("Folder " + std::to_string(f), root, *session, crypto::NodeType::folder);
            folderIds.push_back(folder.id);
            for (int i = 0; i < kItemsPerFolder; ++i) {
                OpenNode made = repo.treeWriter().createChild(
                    "Item " + std::to_string(i), folder, *session, crypto::NodeType::secret,
                    {.fields = {
                         domain::SecretField("f1", password, "secret value " + std::to_string(i)),
                         domain::SecretField("f2", domain::KeyTypes::byId("username"), "user" + std::to_string(i))}});
                itemIds.push_back(made.id);
                if (static_cast<int>(changed.size()) < 1000 && itemIds.size() % 7 == 0) changed.push_back(std::move(made));
                // Re-read the folder: the next child goes into the version just written.
                folder = std::move(
                    *repo.reads().openChild({folder.id, "", crypto::NodeType::folder, "", std::nullopt, 0}, *session));
            }
        }
        // One archived item, so the archive list is not empty.
        std::optional<OpenNode> item =
            repo.reads().openChild({itemIds[1], "", crypto::NodeType::secret, "", std::nullopt, 0}, *session);
        repo.archive().archiveRootNode(std::nullopt, *item).key.destroy();
        // Warm: what the browser holds after its first view.
        repo.reads().buildProfileView(*session);
    }

    // New versions of the changed items, each with its own rising stamp, as a peer sends.
    std::vector<crypto::NodeRecord> peerVersions(std::size_t count) {
        ++round;
        std::int64_t stamp = repo.currentClock() + (std::int64_t{1000} << 16);
        std::vector<crypto::NodeRecord> records;
        for (std::size_t i = 0; i < count && i < changed.size(); ++i) {
            const OpenNode& node = changed[i];
            std::vector<crypto::SecureJson> fields = node.payload->fields;
            fields[0]["v"] = "peer " + std::to_string(round);
            fields[0]["u"] = ++stamp;
            records.push_back(vaultCrypto.sealNode(node.id, node.key,
                                                   node.payload->copyWith({.fields = std::move(fields), .updatedAt = stamp})));
        }
        return records;
    }

    std::optional<crypto::VaultSession> session;
    std::vector<std::string> folderIds;
    std::vector<std::string> itemIds;
    std::vector<OpenNode> changed;
    int round = 0;
};

Vault& vaultOf(int items) {
    static std::map<int, std::unique_ptr<Vault>> vaults;
    auto& slot = vaults[items];
    if (!slot) slot = std::make_unique<Vault>(items);
    return *slot;
}

void counters(benchmark::State& state, const Vault& v) {
    state.counters["items"] = static_cast<double>(v.itemIds.size());
}

// ---- The first view and its floors ----

// The device's grant cache emptied (as before the first opening on this device), or filled
// by an opening before the measured ones, which then write nothing to it.
void emptyGrantCache(Vault& v) { v.db->connection().exec("DELETE FROM grant_cache"); }
void fillGrantCache(Vault& v) {
    VaultRepository earlier(v.vaultCrypto, VaultDao(*v.db), *v.db);
    benchmark::DoNotOptimize(earlier.reads().buildProfileView(*v.session).nodes().size());
    earlier.reads().waitForGrantCache();
}

void BM_FirstView(benchmark::State& state) {
    Vault& v = vaultOf(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        emptyGrantCache(v);
        state.ResumeTiming();
        VaultRepository fresh(v.vaultCrypto, VaultDao(*v.db), *v.db);
        benchmark::DoNotOptimize(fresh.reads().roots(*v.session));
        benchmark::DoNotOptimize(fresh.reads().buildProfileView(*v.session).nodes().size());
        state.PauseTiming();
        fresh.reads().waitForGrantCache();
        state.ResumeTiming();
    }
    state.counters["threads"] = foregroundPool()->maxThreadCount();
    counters(state, v);
}
BENCHMARK(BM_FirstView)->Arg(10000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The same with every grant in the device's cache: no X25519 at all. Beside BM_FloorBareOpen.
void BM_FirstViewWarmCache(benchmark::State& state) {
    Vault& v = vaultOf(static_cast<int>(state.range(0)));
    fillGrantCache(v);
    for (auto _ : state) {
        VaultRepository fresh(v.vaultCrypto, VaultDao(*v.db), *v.db);
        benchmark::DoNotOptimize(fresh.reads().roots(*v.session));
        benchmark::DoNotOptimize(fresh.reads().buildProfileView(*v.session).nodes().size());
    }
    state.counters["threads"] = foregroundPool()->maxThreadCount();
    counters(state, v);
}
BENCHMARK(BM_FirstViewWarmCache)->Arg(10000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_FirstViewOneWorker(benchmark::State& state) {
    Vault& v = vaultOf(static_cast<int>(state.range(0)));
    // The grants a reader in place waits for open on the foreground pool.
    const int threads = vaultPool()->maxThreadCount();
    const int foreground = foregroundPool()->maxThreadCount();
    vaultPool()->setMaxThreadCount(1);
    foregroundPool()->setMaxThreadCount(1);
    for (auto _ : state) {
        state.PauseTiming();
        emptyGrantCache(v);
        state.ResumeTiming();
        VaultRepository fresh(v.vaultCrypto, VaultDao(*v.db), *v.db);
        benchmark::DoNotOptimize(fresh.reads().roots(*v.session));
        benchmark::DoNotOptimize(fresh.reads().buildProfileView(*v.session).nodes().size());
        state.PauseTiming();
        fresh.reads().waitForGrantCache();
        state.ResumeTiming();
    }
    vaultPool()->setMaxThreadCount(threads);
    foregroundPool()->setMaxThreadCount(foreground);
    counters(state, v);
}
BENCHMARK(BM_FirstViewOneWorker)->Arg(10000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The rows of the session's grants with their nodes, read once, and their keys.
struct Rows {
    std::vector<crypto::GrantRecord> grants;
    std::vector<crypto::NodeRecord> nodes;
    std::vector<crypto::SecureBytes> keys;
};
Rows& rowsOf(Vault& v) {
    static std::map<Vault*, Rows> all;
    Rows& rows = all[&v];
    if (!rows.grants.empty()) return rows;
    VaultDao dao(*v.db);
    for (VaultDao::GrantWithNode& row : dao.readGrantsWithNodes(v.session->identityId())) {
        if (!row.node) continue;
        std::optional<crypto::SecureBytes> key = v.session->openGrant(row.grant);
        if (!key) continue;
        rows.grants.push_back(std::move(row.grant));
        rows.nodes.push_back(std::move(*row.node));
        rows.keys.push_back(std::move(*key));
    }
    return rows;
}

// The floor of the first view on one thread: one X25519 per grant (the least any grant
// costs to open) and the bare open of its node.
void BM_FloorOneX25519PerGrant(benchmark::State& state) {
    Vault& v = vaultOf(static_cast<int>(state.range(0)));
    Rows& rows = rowsOf(v);
    for (auto _ : state) {
        for (std::size_t i = 0; i < rows.grants.size(); ++i) {
            const ByteView ephemeral = ByteView(*rows.grants[i].sealedKey).first(32);
            benchmark::DoNotOptimize(v.backend.x25519(v.session->keyPair().privateKey, ephemeral));
            benchmark::DoNotOptimize(v.vaultCrypto.openNode(rows.keys[i], rows.nodes[i]));
        }
    }
    state.counters["nodes"] = static_cast<double>(rows.nodes.size());
}
BENCHMARK(BM_FloorOneX25519PerGrant)->Arg(10000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The floor of every reload: the same node rows, in hand with their keys, opened (AEAD
// open, unpad, JSON parse).
void BM_FloorBareOpen(benchmark::State& state) {
    Vault& v = vaultOf(static_cast<int>(state.range(0)));
    Rows& rows = rowsOf(v);
    for (auto _ : state) {
        for (std::size_t i = 0; i < rows.nodes.size(); ++i) {
            benchmark::DoNotOptimize(v.vaultCrypto.openNode(rows.keys[i], rows.nodes[i]));
        }
    }
    state.counters["nodes"] = static_cast<double>(rows.nodes.size());
}
BENCHMARK(BM_FloorBareOpen)->Arg(10000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// What every reload after a change reads before it can tell what changed: the session's
// grant rows with their node rows, in one statement.
void BM_ReadGrantRows(benchmark::State& state) {
    Vault& v = vaultOf(static_cast<int>(state.range(0)));
    VaultDao dao(*v.db);
    for (auto _ : state) benchmark::DoNotOptimize(dao.readGrantsWithNodes(v.session->identityId()).size());
    counters(state, v);
}
BENCHMARK(BM_ReadGrantRows)->Arg(10000)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// What a reload of unchanged rows reads: the same rows stepped through where the
// statement holds them, without copying them.
void BM_VisitGrantRows(benchmark::State& state) {
    Vault& v = vaultOf(static_cast<int>(state.range(0)));
    VaultDao dao(*v.db);
    for (auto _ : state) {
        std::size_t bytes = 0;
        dao.visitGrantsWithNodes(v.session->identityId(), "", 0,
                                 [&](const VaultDao::GrantWithNodeView& row) { bytes += row.payload.size(); });
        benchmark::DoNotOptimize(bytes);
    }
    counters(state, v);
}
BENCHMARK(BM_VisitGrantRows)->Arg(10000)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// ---- Reloads ----

void BM_Reload(benchmark::State& state) {
    Vault& v = vaultOf(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(v.repo.reads().roots(*v.session));
        benchmark::DoNotOptimize(v.repo.reads().buildProfileView(*v.session).nodes().size());
    }
    counters(state, v);
}
BENCHMARK(BM_Reload)->Arg(10000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ReloadAfter100Changed(benchmark::State& state) {
    Vault& v = vaultOf(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        await(v.repo.merge().mergeNodesAsync(*v.session, v.peerVersions(100), {}));
        state.ResumeTiming();
        benchmark::DoNotOptimize(v.repo.reads().roots(*v.session));
        benchmark::DoNotOptimize(v.repo.reads().buildProfileView(*v.session).nodes().size());
    }
    counters(state, v);
}
BENCHMARK(BM_ReloadAfter100Changed)->Arg(10000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// ---- Queries over the tree, at three sizes ----

void BM_AncestorFolders(benchmark::State& state) {
    Vault& v = vaultOf(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(v.repo.reads().ancestorFolders(v.itemIds.back(), *v.session));
    counters(state, v);
}
BENCHMARK(BM_AncestorFolders)->Arg(2500)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_LinkedPlacements(benchmark::State& state) {
    Vault& v = vaultOf(static_cast<int>(state.range(0)));
    const std::set<std::string> ids(v.itemIds.end() - 10, v.itemIds.end());
    for (auto _ : state) benchmark::DoNotOptimize(v.repo.reads().linkedPlacements(ids, *v.session));
    counters(state, v);
}
BENCHMARK(BM_LinkedPlacements)->Arg(2500)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_ListArchived(benchmark::State& state) {
    Vault& v = vaultOf(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(v.repo.archive().listArchived(*v.session));
    counters(state, v);
}
BENCHMARK(BM_ListArchived)->Arg(2500)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond);

// The first of the queries above after a write (one new secret, as the editor saves it):
// the read model then has that one row to take in, not the whole vault to read again.
template <class Query>
void firstAfterWrite(benchmark::State& state, Query query) {
    Vault& v = vaultOf(static_cast<int>(state.range(0)));
    int made = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::optional<OpenNode> folder = v.repo.reads().openChild(
            {v.folderIds.front(), "", crypto::NodeType::folder, "", std::nullopt, 0}, *v.session);
        v.repo.treeWriter()
            .createChild("New " + std::to_string(++made), *folder, *v.session, crypto::NodeType::secret)
            .key.destroy();
        folder->key.destroy();
        state.ResumeTiming();
        query(v);
    }
    counters(state, v);
}

void BM_ListArchivedFirstAfterWrite(benchmark::State& state) {
    firstAfterWrite(state, [](Vault& v) { benchmark::DoNotOptimize(v.repo.archive().listArchived(*v.session)); });
}
BENCHMARK(BM_ListArchivedFirstAfterWrite)->Arg(2500)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_AncestorFoldersFirstAfterWrite(benchmark::State& state) {
    firstAfterWrite(state, [](Vault& v) {
        benchmark::DoNotOptimize(v.repo.reads().ancestorFolders(v.itemIds.back(), *v.session));
    });
}
BENCHMARK(BM_AncestorFoldersFirstAfterWrite)->Arg(2500)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_LinkedPlacementsFirstAfterWrite(benchmark::State& state) {
    firstAfterWrite(state, [](Vault& v) {
        const std::set<std::string> ids(v.itemIds.end() - 10, v.itemIds.end());
        benchmark::DoNotOptimize(v.repo.reads().linkedPlacements(ids, *v.session));
    });
}
BENCHMARK(BM_LinkedPlacementsFirstAfterWrite)->Arg(2500)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond);

// A new item in the folder, archived, with the archive list warm again as the archive
// screen holds it. Returns its id.
std::string archivedItem(Vault& v, const std::string& folderId, const std::string& name) {
    std::optional<OpenNode> folder =
        v.repo.reads().openChild({folderId, "", crypto::NodeType::folder, "", std::nullopt, 0}, *v.session);
    OpenNode doomed = v.repo.treeWriter().createChild(name, *folder, *v.session, crypto::NodeType::secret);
    folder->key.destroy();
    v.repo.archive().archiveRootNode(std::nullopt, doomed).key.destroy();
    doomed.key.destroy();
    v.repo.archive().listArchived(*v.session);
    return doomed.id;
}

void BM_PermanentDelete(benchmark::State& state) {
    Vault& v = vaultOf(static_cast<int>(state.range(0)));
    int made = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string doomed = archivedItem(v, v.folderIds.front(), "Doomed " + std::to_string(++made));
        state.ResumeTiming();
        // As the archive screen deletes: off the loop.
        await(v.repo.archive().permanentlyDeleteArchivedAsync(*v.session, doomed));
    }
    counters(state, v);
}
BENCHMARK(BM_PermanentDelete)->Arg(2500)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_ProfilesAfterMerge(benchmark::State& state) {
    Vault& v = vaultOf(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        await(v.repo.merge().mergeNodesAsync(*v.session, v.peerVersions(1), {}));
        state.ResumeTiming();
        benchmark::DoNotOptimize(v.repo.registries().profiles(*v.session));
    }
    counters(state, v);
}
BENCHMARK(BM_ProfilesAfterMerge)->Arg(2500)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond);

// ---- The event loop while work runs off it ----

// The worker pool capped at the benchmark's second argument (0: every core) while it
// lives. On a loaded machine the loop thread also waits for a core while the workers hold
// them all; the run on fewer workers tells that wait apart from the loop's own work.
class PoolCap {
public:
    explicit PoolCap(const benchmark::State& state) : m_threads(vaultPool()->maxThreadCount()) {
        if (state.range(1) > 0) vaultPool()->setMaxThreadCount(static_cast<int>(state.range(1)));
    }
    ~PoolCap() { vaultPool()->setMaxThreadCount(m_threads); }
    PoolCap(const PoolCap&) = delete;
    PoolCap& operator=(const PoolCap&) = delete;

private:
    int m_threads;
};

// 10,000 items, on every core and on four workers.
void onEveryCoreAndFour(benchmark::internal::Benchmark* b) {
    b->Args({10000, 0})->Args({10000, 4})->Unit(benchmark::kMillisecond)->Iterations(5);
}

// The worst loop gaps over a benchmark's iterations, as its counters.
void reportGaps(benchmark::State& state, const bench::LoopGaps& worst) {
    state.counters["longest_gap_ms"] = worst.wallMs;
    state.counters["longest_hold_cpu_ms"] = worst.cpuMs;
}

// The first view loaded off the loop after unlock: everything opened, beside only the
// folders and top-level nodes opened (every other node placed, its fill-in timed apart).
void BM_FirstLoadedView(benchmark::State& state) {
    Vault& v = vaultOf(static_cast<int>(state.range(0)));
    const bool shownOnly = state.range(1) != 0;
    double worst = 0;
    double fillIn = 0;
    for (auto _ : state) {
        auto fresh = std::make_unique<VaultRepository>(v.vaultCrypto, VaultDao(*v.db), *v.db);
        double gap = 0;
        benchmark::DoNotOptimize(
            await(shownOnly ? fresh->reads().loadFirstView(*v.session) : fresh->reads().loadProfileView(*v.session),
                  &gap)
                .nodes()
                .size());
        worst = std::max(worst, gap);
        state.PauseTiming();
        if (shownOnly) {
            QElapsedTimer clock;
            clock.start();
            await(fresh->reads().refreshReadModel(*v.session));
            fillIn += static_cast<double>(clock.nsecsElapsed()) / 1e6;
        }
        // Letting go of a session's ten thousand entries is not the view's work.
        fresh.reset();
        state.ResumeTiming();
    }
    state.counters["longest_gap_ms"] = worst;
    state.counters["fill_in_ms"] = fillIn / static_cast<double>(state.iterations());
    counters(state, v);
}
BENCHMARK(BM_FirstLoadedView)->Args({10000, 0})->Args({10000, 1})->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The fill-in behind the first view, as the browser runs it (the read model refreshed,
// then the whole view loaded) after loadFirstView, untimed: the longest wall gap and CPU
// hold of the loop while it runs, each beside BM_IdleLoopGap.
void BM_FillInLongestLoopGap(benchmark::State& state) {
    Vault& v = vaultOf(static_cast<int>(state.range(0)));
    const PoolCap cap(state);
    bench::LoopGaps worst;
    for (auto _ : state) {
        state.PauseTiming();
        auto fresh = std::make_unique<VaultRepository>(v.vaultCrypto, VaultDao(*v.db), *v.db);
        await(fresh->reads().loadFirstView(*v.session));
        state.ResumeTiming();
        bench::LoopGaps gaps;
        benchmark::DoNotOptimize(
            await(fresh->reads().loadProfileView(*v.session), &gaps.wallMs, &gaps.cpuMs).nodes().size());
        worst = worst.worst(gaps);
        state.PauseTiming();
        fresh.reset();
        state.ResumeTiming();
    }
    reportGaps(state, worst);
    counters(state, v);
}
BENCHMARK(BM_FillInLongestLoopGap)->Apply(onEveryCoreAndFour);

void BM_LoadViewLongestLoopGap(benchmark::State& state) {
    Vault& v = vaultOf(static_cast<int>(state.range(0)));
    const PoolCap cap(state);
    double worst = 0;
    double worstCpu = 0;
    for (auto _ : state) {
        VaultRepository fresh(v.vaultCrypto, VaultDao(*v.db), *v.db);
        double gap = 0;
        double cpu = 0;
        benchmark::DoNotOptimize(await(fresh.reads().loadProfileView(*v.session), &gap, &cpu).nodes().size());
        worst = std::max(worst, gap);
        worstCpu = std::max(worstCpu, cpu);
    }
    state.counters["longest_gap_ms"] = worst;
    state.counters["longest_hold_cpu_ms"] = worstCpu;
    counters(state, v);
}
BENCHMARK(BM_LoadViewLongestLoopGap)->Apply(onEveryCoreAndFour);

void BM_Merge1000LongestLoopGap(benchmark::State& state) {
    Vault& v = vaultOf(static_cast<int>(state.range(0)));
    bench::LoopGaps worst;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<crypto::NodeRecord> incoming = v.peerVersions(1000);
        state.ResumeTiming();
        bench::LoopGaps gaps;
        benchmark::DoNotOptimize(
            await(v.repo.merge().mergeNodesAsync(*v.session, std::move(incoming), {}), &gaps.wallMs, &gaps.cpuMs)
                .written);
        worst = worst.worst(gaps);
    }
    reportGaps(state, worst);
    counters(state, v);
}
BENCHMARK(BM_Merge1000LongestLoopGap)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(5);

// Deleting one archived item for good: found on the loop, worked out (the walks over the
// vault) on the pool, written on the loop in one transaction with its commit.
void BM_PermanentDeleteLongestLoopGap(benchmark::State& state) {
    Vault& v = vaultOf(static_cast<int>(state.range(0)));
    bench::LoopGaps worst;
    int made = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string doomed = archivedItem(v, v.folderIds.back(), "Gone " + std::to_string(++made));
        state.ResumeTiming();
        bench::LoopGaps gaps;
        await(v.repo.archive().permanentlyDeleteArchivedAsync(*v.session, doomed), &gaps.wallMs, &gaps.cpuMs);
        worst = worst.worst(gaps);
    }
    reportGaps(state, worst);
    counters(state, v);
}
BENCHMARK(BM_PermanentDeleteLongestLoopGap)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(5);

// The floor of every loop gap above: the loop with nothing to do for 200 ms, on the same
// (possibly loaded) machine.
void BM_IdleLoopGap(benchmark::State& state) {
    bench::LoopGaps worst;
    for (auto _ : state) {
        auto idle = []() -> QCoro::Task<void> {
            QCoro::Task<> pause = QCoro::sleepFor(std::chrono::milliseconds(200));
            co_await std::move(pause);
        };
        bench::LoopGaps gaps;
        await(idle(), &gaps.wallMs, &gaps.cpuMs);
        worst = worst.worst(gaps);
    }
    reportGaps(state, worst);
}
BENCHMARK(BM_IdleLoopGap)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::AddCustomContext("pool threads", std::to_string(vaultPool()->maxThreadCount()));
    return bench::runBenchmarks(argc, argv);
}
