// The memory the repository's view of a vault keeps, per item, at 10,000 and 100,000
// secrets in folders of 50 (each vault in a private temporary folder), beside the floor of
// the decrypted rows themselves (the payload each node opens to):
//
// - resident_bytes_per_item: what the process's resident set grew by while the view was
//   loaded off the loop from a cold repository (read model and view held), per item;
// - heap_bytes_per_item: the same in heap bytes in use;
// - model_heap_bytes_per_item: the part of it the read model holds alone;
// - view_heap_bytes_per_item: the rest, what the view assembled from it adds (the view
//   shares the model's payloads, so this is its own nodes, keys and index);
// - view_payloads_shared: the share of the view's nodes that hold the model's own payload;
// - tree_index_heap_bytes_per_item: what the index of where each node is listed (built
//   over the read model at the first write, and held beside it) adds to the heap, per item;
// - page_cache_growth_bytes_per_item: what SQLite's page cache grew by meanwhile, per item
//   (bounded by the connection's cache size, not by the view);
// - floor_bytes_per_item: the decrypted payloads' own bytes, per item;
// - reload_growth_bytes_per_item: what the resident set grew by from after the first of 21
//   loads to after the last (each load drops the previous read model and view first), per
//   item: it must not grow;
// - late_reload_growth_bytes_per_item: the same from after the 11th load to after the last:
//   whether any growth levels off (freed memory kept in the process, up to the allocator
//   policy's bound) or goes on (a leak);
// - dropped_reload_growth_bytes_per_item: what the resident set grew by from after the first
//   load was dropped to after the last was: the same with nothing loaded, so without what
//   a load has in flight as it ends;
//
// Goal: under 3 KB per item at both sizes, and no growth across the reloads.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QThreadPool>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>
#include <optional>

#include <SQLiteCpp/Database.h>
#include <sqlite3.h>

#include "application/core/async/worker_pool.h"
#include "application/data/repositories/vault_repository.h"
#include "bench/bench_main.h"
#include "bench/bench_repository.h"
#include "bench/bench_support.h"

namespace {

using namespace ostrel;

constexpr int kPerFolder = 50;
constexpr int kReloads = 20;

std::size_t heapInUse() { return mallinfo2().uordblks; }

struct Vault : bench::BenchRepository {
    explicit Vault(int items) {
        // Filling is not measured: no wait for the disk at each of its commits.
        db->connection().exec("PRAGMA synchronous = OFF");
        session.emplace(bench::await(repo.createVault("benchmark password")));
        bench::fillFolders(repo, *session, items / kPerFolder, kPerFolder);
        db->connection().exec("PRAGMA synchronous = FULL");
        // The floor: every node's decrypted payload, as sealed (padding and the AEAD's own
        // bytes left out).
        VaultDao dao(*db);
        for (const auto& [record, key] : bench::ownNodeRows(dao, *session)) {
            floorBytes += vaultCrypto.openNode(key, record).toJson().dump().size();
            ++nodes;
        }
        this->items = items;
    }
    std::optional<crypto::VaultSession> session;
    std::size_t floorBytes = 0;
    std::size_t nodes = 0;
    int items = 0;
};

// What SQLite's page cache of the vault's connection holds.
std::int64_t pageCacheBytes(Vault& v) {
    int current = 0;
    int highest = 0;
    sqlite3_db_status(v.db->connection().getHandle(), SQLITE_DBSTATUS_CACHE_USED, &current, &highest, 0);
    return current;
}

Vault& vaultOf(int items) {
    static std::map<int, std::unique_ptr<Vault>> vaults;
    auto& slot = vaults[items];
    if (!slot) slot = std::make_unique<Vault>(items);
    return *slot;
}

// A cold repository's view, loaded off the loop as the browser loads it after unlock.
struct Loaded {
    std::unique_ptr<VaultRepository> repository;
    std::optional<ProfileView> view;
};

// With `modelHeap`, the heap in use once the read model is filled, before the view is
// assembled from it, is written there.
Loaded load(Vault& v, std::size_t* modelHeap = nullptr) {
    Loaded loaded;
    loaded.repository = std::make_unique<VaultRepository>(v.vaultCrypto, VaultDao(*v.db), *v.db);
    if (modelHeap != nullptr) {
        bench::await(loaded.repository->reads().refreshReadModel(*v.session));
        QThreadPool::globalInstance()->waitForDone();
        *modelHeap = heapInUse();
    }
    loaded.view.emplace(bench::await(loaded.repository->reads().loadProfileView(*v.session)));
    // What the load leaves to the pool (its freed memory handed back) is part of it.
    vaultPool()->waitForDone();
    return loaded;
}

// The share of the view's nodes whose payload is the read model's own (not a copy of it).
double sharedFraction(const ProfileView& view, const SessionReadModel& model) {
    std::size_t shared = 0;
    for (const OpenNode& node : view.nodes()) {
        const crypto::NodePayload* held = model.payload(node.id);
        if (held == &node.payload.get()) ++shared;
    }
    return view.nodes().empty() ? 0 : static_cast<double>(shared) / static_cast<double>(view.nodes().size());
}

// As a lock drops them; what the close leaves to the worker pool (the freed memory handed
// back to the system) is waited for, so that each load starts where a user's would.
void drop(Loaded& loaded, const Vault& v) {
    loaded.view.reset();
    if (loaded.repository) loaded.repository->reads().closeSession(*v.session);
    loaded.repository.reset();
    vaultPool()->waitForDone();
}

void BM_ViewMemory(benchmark::State& state) {
    Vault& v = vaultOf(static_cast<int>(state.range(0)));
    const double items = static_cast<double>(v.items);
    double resident = 0;
    double heap = 0;
    double growth = 0;
    double lateGrowth = 0;
    double droppedGrowth = 0;
    std::size_t residentHalfway = 0;
    double heapGrowth = 0;
    double modelPart = 0;
    double cacheGrowth = 0;
    double indexPart = 0;
    double sharedPart = 0;
    for (auto _ : state) {
        malloc_trim(0);
        const std::size_t residentBefore = bench::residentBytes();
        const std::size_t heapBefore = heapInUse();
        const std::int64_t cacheBefore = pageCacheBytes(v);
        std::size_t modelHeap = 0;
        Loaded first = load(v, &modelHeap);
        modelPart = static_cast<double>(modelHeap - heapBefore) / items;
        cacheGrowth = static_cast<double>(pageCacheBytes(v) - cacheBefore) / items;
        resident = static_cast<double>(bench::residentBytes() - residentBefore) / items;
        heap = static_cast<double>(heapInUse() - heapBefore) / items;
        benchmark::DoNotOptimize(first.view->nodes().size());
        sharedPart = sharedFraction(*first.view, first.repository->reads().readModel(*v.session));
        const std::size_t residentFirst = bench::residentBytes();
        const std::size_t heapFirst = heapInUse();
        first.repository->reads().treeIndex(*v.session);
        indexPart = (static_cast<double>(heapInUse()) - static_cast<double>(heapFirst)) / items;
        drop(first, v);
        const std::size_t residentDropped = bench::residentBytes();
        for (int i = 0; i < kReloads; ++i) {
            Loaded again = load(v);
            if (i + 1 == kReloads / 2) residentHalfway = bench::residentBytes();
            if (i + 1 == kReloads) {
                lateGrowth = (static_cast<double>(bench::residentBytes()) - static_cast<double>(residentHalfway)) / items;
                growth = (static_cast<double>(bench::residentBytes()) - static_cast<double>(residentFirst)) / items;
                heapGrowth = (static_cast<double>(heapInUse()) - static_cast<double>(heapFirst)) / items;
            }
            drop(again, v);
        }
        droppedGrowth = (static_cast<double>(bench::residentBytes()) - static_cast<double>(residentDropped)) / items;
    }
    state.counters["items"] = items;
    state.counters["nodes"] = static_cast<double>(v.nodes);
    state.counters["resident_bytes_per_item"] = resident;
    state.counters["heap_bytes_per_item"] = heap;
    state.counters["model_heap_bytes_per_item"] = modelPart;
    state.counters["view_heap_bytes_per_item"] = heap - modelPart;
    state.counters["view_payloads_shared"] = sharedPart;
    state.counters["tree_index_heap_bytes_per_item"] = indexPart;
    state.counters["page_cache_growth_bytes_per_item"] = cacheGrowth;
    state.counters["floor_bytes_per_item"] = static_cast<double>(v.floorBytes) / items;
    state.counters["reload_growth_bytes_per_item"] = growth;
    state.counters["late_reload_growth_bytes_per_item"] = lateGrowth;
    state.counters["dropped_reload_growth_bytes_per_item"] = droppedGrowth;
    state.counters["reload_heap_growth_bytes_per_item"] = heapGrowth;
}
BENCHMARK(BM_ViewMemory)->Arg(10'000)->Arg(100'000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    return bench::runBenchmarks(argc, argv);
}
