// The vault browser's load (top-level nodes and the whole view of the master) over a vault
// of 10,000 items in folders of 50, beside the bare cost of opening the same nodes, and one
// edit of one field with the number of SQLite commits it makes.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <memory>
#include <optional>

#include "application/core/clock.h"
#include "application/data/repositories/vault_repository.h"
#include "bench/bench_main.h"
#include "bench/bench_support.h"
#include "crypto/primitives/default_crypto_backend.h"
#include "domain/keys/key_types.h"
#include "tests/crypto/vault/fake_hardware_secret.h"

namespace {

using namespace ostrel;

constexpr int kFolders = 200;
constexpr int kItemsPerFolder = 50;

template <typename T>
T await(QCoro::Task<T> task) {
    std::optional<T> result;
    QEventLoop loop;
    bool done = false;
    auto runner = [&]() -> QCoro::Task<void> {
        T value = co_await std::move(task);
        result.emplace(std::move(value));
        done = true;
        loop.quit();
    }();
    if (!done) loop.exec();
    return std::move(*result);
}

int countCommit(void* counter) {
    ++*static_cast<int*>(counter);
    return 0;
}

// One vault for the whole run: made once, Argon2id included.
struct Vault {
    QTemporaryDir dir;
    std::unique_ptr<OstrelDatabase> db = OstrelDatabase::open(dir.path().toStdString());
    crypto::DefaultCryptoBackend backend;
    crypto::test::FakeHardwareSecret hardwareSecret;
    crypto::VaultCrypto vaultCrypto{backend, hardwareSecret, wallClockOf(systemClock())};
    VaultRepository repo{vaultCrypto, VaultDao(*db), *db};
    std::optional<crypto::VaultSession> session;
    std::optional<OpenNode> item;
    int commits = 0;

    Vault() {
        session.emplace(await(repo.createVault("benchmark password")));
        OpenNode root = std::move(repo.reads().roots(*session).front());
        const domain::SecretKeyType& password = domain::KeyTypes::byId("password");
        for (int f = 0; f < kFolders; ++f) {
            OpenNode folder =
                repo.treeWriter().createChild("Folder " + std::to_string(f), root, *session, crypto::NodeType::folder);
            for (int i = 0; i < kItemsPerFolder; ++i) {
                OpenNode made = repo.treeWriter().createChild(
                    "Item " + std::to_string(i), folder, *session, crypto::NodeType::secret,
                    {.fields = {domain::SecretField("f1", password, "secret value " + std::to_string(i))}});
                if (!item) item.emplace(std::move(made));
            }
        }
        sqlite3_commit_hook(db->connection().getHandle(), countCommit, &commits);
    }
};

Vault& vault() {
    static Vault instance;
    return instance;
}

void BM_RootsAndMasterView(benchmark::State& state) {
    Vault& v = vault();
    for (auto _ : state) {
        benchmark::DoNotOptimize(v.repo.reads().roots(*v.session));
        ProfileView view = v.repo.reads().buildProfileView(*v.session);
        benchmark::DoNotOptimize(view.nodes().size());
    }
    state.counters["nodes"] = static_cast<double>(v.repo.reads().buildProfileView(*v.session).nodes().size());
}
BENCHMARK(BM_RootsAndMasterView)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The floor: each of the same node rows, already read and with its key in hand, opened
// (AEAD open, unpad, JSON parse).
void BM_BareOpenSameNodes(benchmark::State& state) {
    Vault& v = vault();
    bench::bareOpenOwnNodes(state, v.vaultCrypto, VaultDao(*v.db), *v.session);
}
BENCHMARK(BM_BareOpenSameNodes)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// What the view cannot avoid besides: reading the grant and node rows and opening each
// grant's sealed metadata and key (an X25519 exchange each).
void BM_BareOpenWithGrants(benchmark::State& state) {
    Vault& v = vault();
    VaultDao dao(*v.db);
    for (auto _ : state) {
        for (const auto& grant : dao.readGrantsFor(v.session->identityId())) {
            auto row = dao.readNode(grant.nodeId);
            benchmark::DoNotOptimize(v.session->openGrantMeta(grant));
            auto key = v.session->openGrant(grant);
            if (row && key) benchmark::DoNotOptimize(v.vaultCrypto.openNode(*key, *row));
        }
    }
}
BENCHMARK(BM_BareOpenWithGrants)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_UpdateNodeOneField(benchmark::State& state) {
    Vault& v = vault();
    const domain::SecretKeyType& password = domain::KeyTypes::byId("password");
    int round = 0;
    const int commitsBefore = v.commits;
    for (auto _ : state) {
        OpenNode updated = v.repo.treeWriter().updateNode(
            {domain::SecretField("f1", password, "changed " + std::to_string(++round))}, *v.item);
        v.item.emplace(std::move(updated));
    }
    state.counters["commits_per_update"] =
        static_cast<double>(v.commits - commitsBefore) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_UpdateNodeOneField)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    {
        VaultDao dao(*vault().db);
        benchmark::AddCustomContext("sqlite synchronous",
                                    std::to_string(vault().db->connection().execAndGet("PRAGMA synchronous").getInt()));
        benchmark::AddCustomContext("sqlite journal", vault().db->connection().execAndGet("PRAGMA journal_mode").getString());
    }
    return bench::runBenchmarks(argc, argv);
}
