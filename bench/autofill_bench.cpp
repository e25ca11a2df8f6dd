// What a browser's lookup costs on a vault of 10,000 secrets with web addresses in folders
// of 50 (a private temporary folder), beside the floor measured in the same run: the bare
// open (AEAD open and JSON parse) of the same nodes with their rows and keys in hand.
// Every lookup walks and opens the whole tree anew, as nothing is cached.
//
// - the walk alone (SessionAutofillVault::entries) and a whole lookup through the server;
// - for each, "longest_gap_ms": the longest time the event loop went without a turn while
//   it ran (a 1 ms timer ticks throughout). It must stay under a frame (16 ms).
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <algorithm>
#include <memory>
#include <string>

#include "application/data/autofill/autofill_server.h"
#include "application/data/repositories/vault_repository.h"
#include "application/features/autofill/controller/autofill_session_access.h"
#include "application/features/autofill/controller/session_autofill_vault.h"
#include "application/core/timers.h"
#include "bench/bench_main.h"
#include "bench/bench_repository.h"
#include "bench/bench_support.h"
#include "domain/keys/key_types.h"

namespace {

using namespace ostrel;

constexpr int kItems = 10'000;
constexpr int kItemsPerFolder = 50;

class BenchAccess final : public AutofillSessionAccess {
public:
    BenchAccess(VaultRepository& repository, std::shared_ptr<crypto::VaultSession> session)
        : m_repository(repository), m_session(std::move(session)) {}
    std::shared_ptr<const crypto::VaultSession> session() override { return m_session; }
    QCoro::Task<std::shared_ptr<VaultRepository>> repository() override {
        co_return std::shared_ptr<VaultRepository>(std::shared_ptr<void>(), &m_repository);
    }

private:
    VaultRepository& m_repository;
    std::shared_ptr<crypto::VaultSession> m_session;
};

struct Vault : bench::BenchRepository {
    Vault() {
        session = std::make_shared<crypto::VaultSession>(bench::await(repo.createVault("benchmark password")));
        OpenNode root = std::move(repo.reads().roots(*session).front());
        const domain::SecretKeyType& url = domain::KeyTypes::byId("url");
        const domain::SecretKeyType& password = domain::KeyTypes::byId("password");
        for (int f = 0; f * kItemsPerFolder < kItems; ++f) {
            OpenNode folder =
                repo.treeWriter().createChild("Folder " + std::to_string(f), root, *session, crypto::NodeType::folder);
            for (int i = 0; i < kItemsPerFolder; ++i) {
                const std::string n = std::to_string(f) + "-" + std::to_string(i);
                repo.treeWriter().createChild(
                    "Item " + n, folder, *session, crypto::NodeType::secret,
                    {.fields = {domain::SecretField("f1", url, "https://login.site" + n + ".com"),
                                domain::SecretField("f2", password, "secret value " + n)}});
            }
            folder.key.destroy();
        }
        root.key.destroy();
        vault = std::make_shared<SessionAutofillVault>(std::make_shared<BenchAccess>(repo, session),
                                                       std::make_shared<QtTimers>(),
                                                       [](const PendingApproval&) {}, [](const PendingApproval&) {});
    }

    std::shared_ptr<crypto::VaultSession> session;
    std::shared_ptr<SessionAutofillVault> vault;
};

// The longest loop gaps over every run of a benchmark (each await reports its own).
struct Gaps {
    double wall = 0;
    double cpu = 0;
    double longestWall = 0;
    double longestCpu = 0;
    void keep() {
        longestWall = std::max(longestWall, wall);
        longestCpu = std::max(longestCpu, cpu);
    }
    void report(benchmark::State& state) {
        keep();
        state.counters["longest_gap_ms"] = longestWall;
        state.counters["longest_hold_cpu_ms"] = longestCpu;
    }
};

Vault& vault() {
    static Vault instance;
    return instance;
}

void BM_BareOpenSameNodes(benchmark::State& state) {
    Vault& v = vault();
    bench::bareOpenOwnNodes(state, v.vaultCrypto, VaultDao(*v.db), *v.session);
}
BENCHMARK(BM_BareOpenSameNodes)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_Entries(benchmark::State& state) {
    Vault& v = vault();
    Gaps gaps;
    std::size_t entries = 0;
    for (auto _ : state) {
        entries = bench::await(v.vault->entries(), &gaps.wall, &gaps.cpu).size();
        gaps.keep();
    }
    gaps.report(state);
    state.counters["entries"] = static_cast<double>(entries);
}
BENCHMARK(BM_Entries)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_Lookup(benchmark::State& state) {
    Vault& v = vault();
    AutofillServer server(v.vault);
    server.pairClientForTesting("bench");
    const std::string line = R"({"t":"lookup","o":"https://site7-12.com","id":"bench"})";
    Gaps gaps;
    std::size_t bytes = 0;
    for (auto _ : state) {
        bytes = bench::await(server.handle(line), &gaps.wall, &gaps.cpu).encode().size();
        gaps.keep();
    }
    gaps.report(state);
    state.counters["answer_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_Lookup)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    return bench::runBenchmarks(argc, argv);
}
