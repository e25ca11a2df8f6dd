// Search as the user types over a 10,000-item vault: one keystroke re-ranks the whole
// corpus and must fit in a frame (16 ms). Beside it, the floor: one bare containment scan
// of the same lower-cased titles, the least any search by name must do per keystroke.
// The index over the corpus is made once per corpus, on a worker, not per keystroke; its
// cost is reported too.

#include <benchmark/benchmark.h>

#include <QString>

#include <memory>
#include <vector>

#include "application/features/search/controller/search_index.h"
#include "domain/keys/key_types.h"

namespace {

using namespace ostrel;

constexpr int kItems = 10'000;

std::shared_ptr<const std::vector<SearchNode>> corpus() {
    static const std::shared_ptr<const std::vector<SearchNode>> made = [] {
        const char* words[] = {"Bank", "Mail", "Travel", "Card", "Router", "Office", "Shop", "Cloud", "Game", "Health"};
        const char* types[] = {"password", "email", "card_number", "username", "url", "pin"};
        auto nodes = std::make_shared<std::vector<SearchNode>>();
        nodes->reserve(kItems);
        for (int i = 0; i < kItems; ++i) {
            std::vector<std::string> labels;
            for (int f = 0; f < 3; ++f) {
                labels.push_back(fieldLabelOf(
                    domain::SecretField("f" + std::to_string(f), domain::KeyTypes::byId(types[(i + f) % 6]), "value")));
            }
            if (i % 7 == 0) labels.push_back(fieldLabelOf(domain::SecretField("f3", domain::KeyTypes::byId("other"), "x", "Recovery codes")));
            nodes->push_back({"id" + std::to_string(i), std::string(words[i % 10]) + " account " + std::to_string(i),
                              "Folder " + std::to_string(i % 40), std::move(labels)});
        }
        return nodes;
    }();
    return made;
}

// The letters typed one after another; each is one re-rank.
const QString kTyped[] = {"r", "re", "rec", "reco", "recov", "recove", "recover", "recovery"};

// One scan of the index per iteration, for each letter typed in turn.
template <class Scan>
void typeLetters(benchmark::State& state, Scan scan) {
    const SearchIndex index(corpus());
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(scan(index, kTyped[i++ % std::size(kTyped)]));
    }
}

// What a keystroke does: the places of the hits; their texts are read for the rows shown.
void BM_SearchKeystroke(benchmark::State& state) {
    typeLetters(state, [](const SearchIndex& index, const QString& typed) { return index.match(typed); });
}
BENCHMARK(BM_SearchKeystroke)->Unit(benchmark::kMillisecond);

// Every hit with its texts copied out, as the sheet took them before.
void BM_SearchKeystrokeCopyingHits(benchmark::State& state) {
    typeLetters(state, [](const SearchIndex& index, const QString& typed) { return index.query(typed); });
}
BENCHMARK(BM_SearchKeystrokeCopyingHits)->Unit(benchmark::kMillisecond);

void BM_SearchKeystrokeFloor(benchmark::State& state) {
    std::vector<QString> titles;
    for (const SearchNode& node : *corpus()) titles.push_back(QString::fromStdString(node.title).toLower());
    std::size_t i = 0;
    for (auto _ : state) {
        const QString& q = kTyped[i++ % std::size(kTyped)];
        int found = 0;
        for (const QString& title : titles) found += title.contains(q) ? 1 : 0;
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_SearchKeystrokeFloor)->Unit(benchmark::kMillisecond);

// Once per change of the tree.
void BM_SearchIndexBuild(benchmark::State& state) {
    const auto nodes = corpus();
    for (auto _ : state) {
        SearchIndex index(nodes);
        benchmark::DoNotOptimize(index);
    }
}
BENCHMARK(BM_SearchIndexBuild)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
