// The vault tree over a vault of 10,000 items in folders of 50 (a private temporary
// folder), each figure beside the floor measured in the same run: the bare open (AEAD
// open and JSON parse) of the same nodes with their rows and keys in hand.
//
// - build to the first published rows (with the first-load repairs, also measured alone);
//   openAll; setSort(recentlyUsed); searchNodes for the first keystroke after a change
//   and for the next ones; selectAll; deleteTargets of the whole selection;
// - for each, "longest_gap_ms": the longest time the event loop went without a turn
//   while it ran (a 1 ms timer ticks throughout). It must stay under a frame (16 ms).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <memory>
#include <optional>
#include <type_traits>

#include "application/data/repositories/vault_repository.h"
#include "application/features/vault/controller/vault_tree.h"
#include "bench/bench_main.h"
#include "bench/bench_repository.h"
#include "bench/bench_support.h"
#include "bench/tree_bench_services.h"
#include "domain/keys/key_types.h"

namespace {

using namespace ostrel;

constexpr int kItems = 10'000;
constexpr int kItemsPerFolder = 50;
// Every tenth secret is changed by the peer of the reload after a sync: 1,000 of them.
constexpr int kChangedEvery = 10;

// The longest loop gap of every run of a benchmark, and the most CPU time the loop thread
// spent between two turns (which a loaded machine does not stretch).
template <typename T>
T await(QCoro::Task<T> task, double* longestGapMs = nullptr, double* longestHoldCpuMs = nullptr) {
    double gap = 0;
    double hold = 0;
    const auto keep = [&] {
        if (longestGapMs != nullptr) *longestGapMs = std::max(*longestGapMs, gap);
        if (longestHoldCpuMs != nullptr) *longestHoldCpuMs = std::max(*longestHoldCpuMs, hold);
    };
    if constexpr (std::is_void_v<T>) {
        bench::await(std::move(task), &gap, &hold);
        keep();
    } else {
        T value = bench::await(std::move(task), &gap, &hold);
        keep();
        return value;
    }
}

using BenchServices = bench::TreeBenchServices;

struct Vault : bench::BenchRepository {
    Vault() {
        session = std::make_shared<crypto::VaultSession>(await(repo.createVault("benchmark password")));
        OpenNode root = std::move(repo.reads().roots(*session).front());
        const domain::SecretKeyType& password = domain::KeyTypes::byId("password");
        const domain::SecretKeyType& username = domain::KeyTypes::byId("username");
        for (int f = 0; f * kItemsPerFolder < kItems; ++f) {
            OpenNode folder =
                repo.treeWriter().createChild("Folder " + std::to_string(f), root, *session, crypto::NodeType::folder);
            for (int i = 0; i < kItemsPerFolder; ++i) {
                OpenNode made = repo.treeWriter().createChild(
                    "Item " + std::to_string(f) + "." + std::to_string(i), folder, *session, crypto::NodeType::secret,
                    {.fields = {domain::SecretField("f1", password, "secret value " + std::to_string(i)),
                                domain::SecretField("f2", username, "user" + std::to_string(i))}});
                if ((f * kItemsPerFolder + i) % kChangedEvery == 0) changed.push_back(std::move(made));
            }
            folder.key.destroy();
        }
        root.key.destroy();
        services = std::make_shared<BenchServices>(repo, session);
    }

    // A peer's new versions of every changed secret, each with its own rising stamp above
    // this device's clock, as a sync round brings them; new ones every round.
    std::vector<crypto::NodeRecord> peerVersions() {
        ++round;
        std::int64_t stamp = repo.currentClock() + (std::int64_t{1000} << 16);
        std::vector<crypto::NodeRecord> records;
        records.reserve(changed.size());
        for (const OpenNode& node : changed) {
            std::vector<crypto::SecureJson> fields = node.payload->fields;
            fields[0]["v"] = "peer " + std::to_string(round);
            fields[0]["u"] = ++stamp;
            records.push_back(vaultCrypto.sealNode(
                node.id, node.key, node.payload->copyWith({.fields = std::move(fields), .updatedAt = stamp})));
        }
        return records;
    }

    std::shared_ptr<crypto::VaultSession> session;
    std::shared_ptr<BenchServices> services;
    std::vector<OpenNode> changed;
    int round = 0;
};

Vault& vault() {
    static Vault instance;
    return instance;
}

// Lets the loop run for a while: work a load left for later turns (its repairs) runs.
void settleLoop(int ms) {
    QEventLoop settle;
    QTimer::singleShot(ms, &settle, &QEventLoop::quit);
    settle.exec();
}

// A tree loaded once, for the operations that start from a loaded tree.
VaultTree& loadedTree() {
    static std::unique_ptr<VaultTree> tree = [] {
        auto made = std::make_unique<VaultTree>(vault().services);
        made->build();
        await(made->loaded());
        // Let the first-load repairs run before anything is measured on this tree.
        settleLoop(500);
        return made;
    }();
    return *tree;
}

void report(benchmark::State& state, double longestGapMs, std::size_t rows) {
    state.counters["longest_gap_ms"] = longestGapMs;
    state.counters["rows"] = static_cast<double>(rows);
}

// The floor: every node of the master's view, with its row and key in hand, opened.
void BM_BareOpenSameNodes(benchmark::State& state) {
    Vault& v = vault();
    bench::bareOpenOwnNodes(state, v.vaultCrypto, VaultDao(*v.db), *v.session);
}
BENCHMARK(BM_BareOpenSameNodes)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_BuildToFirstRows(benchmark::State& state) {
    VaultTree tree(vault().services);
    double gap = 0;
    for (auto _ : state) {
        tree.build();
        await(tree.loaded(), &gap);
    }
    report(state, gap, tree.state().rows().size());
}
BENCHMARK(BM_BuildToFirstRows)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// The first rows after an unlock: nothing of the vault is opened yet, as with a session
// the repository has not read for. The secrets inside folders are opened behind the first
// rows (untimed, reported as fill_in_ms with the loop's gaps and holds while it ran); the
// first-load repairs run untimed after it.
void BM_BuildToFirstRowsAfterUnlock(benchmark::State& state) {
    Vault& v = vault();
    VaultTree tree(v.services);
    double gap = 0;
    double hold = 0;
    double fillInGap = 0;
    double fillInHold = 0;
    double fillInMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        settleLoop(100);
        v.repo.reads().closeSession(*v.session);
        state.ResumeTiming();
        tree.build();
        await(tree.loaded(), &gap, &hold);
        state.PauseTiming();
        QElapsedTimer fillIn;
        fillIn.start();
        await(tree.filledIn(), &fillInGap, &fillInHold);
        fillInMs += static_cast<double>(fillIn.nsecsElapsed()) / 1e6;
        state.ResumeTiming();
    }
    report(state, gap, tree.state().rows().size());
    state.counters["longest_hold_cpu_ms"] = hold;
    state.counters["fill_in_ms"] = fillInMs / static_cast<double>(state.iterations());
    state.counters["fill_in_longest_gap_ms"] = fillInGap;
    state.counters["fill_in_longest_hold_cpu_ms"] = fillInHold;
    settleLoop(100);
}
BENCHMARK(BM_BuildToFirstRowsAfterUnlock)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// The repairs a master's first load starts (on the turn after the first rows): the
// repository runs them on the loop, so their whole time is one hold of the loop. They
// run again on the next load of BM_BuildToFirstRows, whose gap includes them.
void BM_FirstLoadRepairs(benchmark::State& state) {
    Vault& v = vault();
    for (auto _ : state) {
        v.repo.authority().ensureAuthority(*v.session);
        benchmark::DoNotOptimize(v.repo.repairs().purgeLocallyUnopenable(*v.session));
    }
}
BENCHMARK(BM_FirstLoadRepairs)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_OpenAll(benchmark::State& state) {
    VaultTree& tree = loadedTree();
    double gap = 0;
    for (auto _ : state) await(tree.openAll(), &gap);
    report(state, gap, tree.state().rows().size());
}
BENCHMARK(BM_OpenAll)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_SetSortRecentlyUsed(benchmark::State& state) {
    VaultTree& tree = loadedTree();
    double gap = 0;
    bool recent = false;
    for (auto _ : state) {
        recent = !recent;
        await(tree.setSort(recent ? SortOrder::recentlyUsed : SortOrder::manual, std::nullopt), &gap);
    }
    report(state, gap, tree.state().rows().size());
}
BENCHMARK(BM_SetSortRecentlyUsed)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// The first keystroke after the tree changed builds the corpus; the next ones reuse it.
void BM_SearchNodesFirstKeystroke(benchmark::State& state) {
    VaultTree& tree = loadedTree();
    double gap = 0;
    std::size_t size = 0;
    for (auto _ : state) {
        state.PauseTiming();
        await(tree.reload());
        state.ResumeTiming();
        size = await(tree.selection().searchNodes(), &gap)->size();
    }
    report(state, gap, size);
}
BENCHMARK(BM_SearchNodesFirstKeystroke)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_SearchNodesNextKeystroke(benchmark::State& state) {
    VaultTree& tree = loadedTree();
    await(tree.selection().searchNodes());
    double gap = 0;
    std::size_t size = 0;
    for (auto _ : state) size = await(tree.selection().searchNodes(), &gap)->size();
    report(state, gap, size);
}
BENCHMARK(BM_SearchNodesNextKeystroke)->Unit(benchmark::kMicrosecond);

// After each sync round that changed nodes, the browser's tree reloads: 1,000 secrets of
// the 10,000 merged as the sync engine merges them (untimed), then the reload timed to its
// publication, beside the floor measured after the same merge: the bare open of every
// node of the view. The first load is done before: every reload here is a later one.
void BM_ReloadAfterSync(benchmark::State& state) {
    Vault& v = vault();
    VaultTree& tree = loadedTree();
    await(tree.openAll());
    double wallMs = 0;
    double floorMs = 0;
    double gap = 0;
    double hold = 0;
    std::size_t nodes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        await(v.repo.merge().mergeNodesAsync(*v.session, v.peerVersions(), {}));
        settleLoop(50);
        {
            VaultDao dao(*v.db);
            const auto rows = bench::ownNodeRows(dao, *v.session);
            nodes = rows.size();
            QElapsedTimer floor;
            floor.start();
            for (const auto& [record, key] : rows) benchmark::DoNotOptimize(v.vaultCrypto.openNode(key, record));
            floorMs += static_cast<double>(floor.nsecsElapsed()) / 1e6;
        }
        state.ResumeTiming();
        QElapsedTimer wall;
        wall.start();
        await(tree.reloadAfterSync(), &gap, &hold);
        wallMs += static_cast<double>(wall.nsecsElapsed()) / 1e6;
    }
    const auto n = static_cast<double>(state.iterations());
    report(state, gap, tree.state().rows().size());
    state.counters["longest_hold_cpu_ms"] = hold;
    state.counters["wall_ms"] = wallMs / n;
    state.counters["floor_ms"] = floorMs / n;
    state.counters["x_floor"] = wallMs / floorMs;
    state.counters["nodes"] = static_cast<double>(nodes);
}
BENCHMARK(BM_ReloadAfterSync)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_SelectAll(benchmark::State& state) {
    VaultTree& tree = loadedTree();
    await(tree.selection().enterSelection());
    QElapsedTimer clock;
    double longest = 0;
    for (auto _ : state) {
        clock.start();
        tree.selection().selectAll();
        longest = std::max(longest, static_cast<double>(clock.nsecsElapsed()) / 1e6);
    }
    state.counters["selected"] = static_cast<double>(tree.state().selection().size());
    report(state, longest, tree.state().rows().size());
}
BENCHMARK(BM_SelectAll)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_DeleteTargets(benchmark::State& state) {
    VaultTree& tree = loadedTree();
    await(tree.selection().enterSelection());
    tree.selection().selectAll();
    const std::vector<std::string> ids = tree.state().selection().toVector();
    double gap = 0;
    std::size_t secrets = 0;
    for (auto _ : state) secrets = await(tree.selection().deleteTargets(ids), &gap).secrets.size();
    state.counters["secrets"] = static_cast<double>(secrets);
    report(state, gap, tree.state().rows().size());
}
BENCHMARK(BM_DeleteTargets)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    return bench::runBenchmarks(argc, argv);
}
