// A row dragged over a 10,000-row tree: what each pointer move costs to find the drop
// place, beside its floor, a plain binary search over the same row edges. Building the
// resolver once per drag is measured too, beside copying the rows it is built from.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "application/features/vault/view/tree_drop.h"
#include "application/features/vault/view/tree_drop_resolver.h"

namespace {

using ostrel::TreeDropResolver;
using ostrel::TreeRow;

constexpr int kFolders = 40;
constexpr int kPerFolder = 249;  // 40 folders and their secrets: 10,000 rows
constexpr double kRowHeight = 56;

struct Tree {
    std::vector<TreeRow> rows;
    std::vector<std::optional<TreeDropResolver::Box>> boxes;
};

const Tree& tree() {
    static const Tree made = [] {
        Tree t;
        for (int f = 0; f < kFolders; ++f) {
            TreeRow folder;
            folder.ref.id = "folder" + std::to_string(f);
            folder.ref.name = folder.ref.id;
            folder.ref.type = ostrel::crypto::NodeType::folder;
            folder.parentId = "home";
            folder.expanded = true;
            t.rows.push_back(folder);
            for (int s = 0; s < kPerFolder; ++s) {
                TreeRow secret;
                secret.ref.id = folder.ref.id + "-secret" + std::to_string(s);
                secret.ref.name = secret.ref.id;
                secret.ref.type = ostrel::crypto::NodeType::secret;
                secret.parentId = folder.ref.id;
                secret.depth = 1;
                t.rows.push_back(secret);
            }
        }
        for (std::size_t i = 0; i < t.rows.size(); ++i)
            t.boxes.push_back(TreeDropResolver::Box{static_cast<double>(i) * kRowHeight, kRowHeight});
        return t;
    }();
    return made;
}

// Pointer heights spread over the whole tree, as a drag with auto-scroll would visit them.
double heightAt(std::size_t step) {
    const double span = static_cast<double>(tree().rows.size()) * kRowHeight;
    return static_cast<double>((step * 7919) % static_cast<std::size_t>(span));
}

void BM_ResolveOneMove(benchmark::State& state) {
    const TreeDropResolver resolver(tree().rows, tree().boxes, ostrel::treeRowKey(tree().rows[5]),
                                    std::string("home"));
    std::size_t step = 0;
    for (auto _ : state) benchmark::DoNotOptimize(resolver.resolve(heightAt(step++)));
    state.counters["rows"] = static_cast<double>(tree().rows.size());
}
BENCHMARK(BM_ResolveOneMove)->Unit(benchmark::kNanosecond);

// The floor: finding the row under the pointer by a binary search over the row edges.
void BM_ResolveFloorBinarySearch(benchmark::State& state) {
    std::vector<double> bottoms;
    for (const auto& box : tree().boxes) bottoms.push_back(box->top + box->height);
    std::size_t step = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(std::lower_bound(bottoms.begin(), bottoms.end(), heightAt(step++)));
}
BENCHMARK(BM_ResolveFloorBinarySearch)->Unit(benchmark::kNanosecond);

void BM_BuildResolverOncePerDrag(benchmark::State& state) {
    for (auto _ : state) {
        TreeDropResolver resolver(tree().rows, tree().boxes, std::nullopt, std::string("home"));
        benchmark::DoNotOptimize(resolver);
    }
}
BENCHMARK(BM_BuildResolverOncePerDrag)->Unit(benchmark::kMillisecond);

// The floor of building: copying the rows and boxes the resolver keeps.
void BM_BuildFloorCopyRows(benchmark::State& state) {
    for (auto _ : state) {
        Tree copy = tree();
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_BuildFloorCopyRows)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
