// Merging a peer's changes: 1,000 changed nodes, each with its own rising stamp, merged into
// a vault of 10,000 items in a private temporary folder (the key gathering, both opens, the
// field merge, the re-seal and the writes), reported per node beside its floor in the same
// run: one node's bare open and seal.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>

#include "application/data/database/ostrel_database.h"
#include "application/data/database/vault_dao.h"
#include "application/data/repositories/vault_repository.h"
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

// A vault of 10,000 secrets in 100 folders on this device, and a peer's newer versions of
// every tenth secret. Built once for the whole run.
struct MergeFixture {
    ostrel::test::TempDir dir;
    DefaultCryptoBackend backend;
    ostrel::crypto::test::FakeHardwareSecret hardwareSecret;
    VaultCrypto vaultCrypto{backend, hardwareSecret};
    std::unique_ptr<OstrelDatabase> db;
    std::unique_ptr<VaultRepository> repo;
    std::optional<VaultSession> session;
    std::vector<NodeRecord> incoming;
    OpenNode sample;

    MergeFixture() {
        db = OstrelDatabase::open(dir.path());
        VaultDao dao(*db);
        CreatedVault created = vaultCrypto.createVault("bench password");
        db->transaction([&] {
            dao.writeHeader(created.header);
            dao.writeIdentity(created.identity);
            dao.writeMethod(created.method);
            dao.writeNode(created.rootNode);
            dao.writeGrant(created.rootGrant);
            dao.writeGrant(created.authorityGrant);
        });
        session.emplace(std::move(created.session));
        repo = std::make_unique<VaultRepository>(vaultCrypto, VaultDao(*db), *db);

        std::vector<OpenNode> roots = repo->roots(*session);
        const OpenNode& root = roots.front();
        for (int f = 0; f < kFolders; ++f) {
            OpenNode folder = repo->createChild("Folder " + std::to_string(f), root, *session, NodeType::folder);
            for (int s = 0; s < kPerFolder; ++s) {
                const int i = f * kPerFolder + s;
                OpenNode secret = repo->createChild("Login " + std::to_string(i), folder, *session,
                                                    NodeType::secret, {.fields = fieldsOf(i, "")});
                if (i % kChangedEvery == 0) changed.push_back(std::move(secret));
            }
        }
        incoming = nextIncoming();
        sample = changed.front().clone();
        // As after unlock: the browser's first view has filled the session's read model.
        repo->buildProfileView(*session);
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
            std::vector<nlohmann::ordered_json> fields = node.payload.fields;
            fields[1]["v"] = fields[1]["v"].get<std::string>() + "-changed-" + std::to_string(round);
            fields[1]["u"] = later;
            records.push_back(vaultCrypto.sealNode(
                node.id, node.key, node.payload.copyWith({.fields = std::move(fields), .updatedAt = later})));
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

void BM_Merge1000ChangedInto10000(benchmark::State& state) {
    MergeFixture& f = fixture();
    for (auto _ : state) {
        state.PauseTiming();
        f.incoming = f.nextIncoming();
        state.ResumeTiming();
        benchmark::DoNotOptimize(f.repo->mergeIncomingNodes(*f.session, f.incoming, {}));
    }
    const auto nodes = static_cast<double>(f.incoming.size());
    state.counters["per_node"] =
        benchmark::Counter(nodes, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Merge1000ChangedInto10000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The floor: one node of the same size opened and sealed again under its key.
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

BENCHMARK_MAIN();
