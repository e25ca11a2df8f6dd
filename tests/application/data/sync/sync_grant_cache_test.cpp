// Two real engines, each with its own vault file (and so its own cache of opened grants),
// over real sockets on 127.0.0.1.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "tests/application/data/sync/engine_device.h"
#include "tests/application/data/sync/loopback_rendezvous.h"
#include "tests/support/qt/qt_app.h"
#include "tests/support/qt/wait_until.h"

namespace ostrel::test {
namespace {

namespace fs = std::filesystem;
using crypto::NodeType;

constexpr const char* kCacheVaultPassword = "cache password";
constexpr int kOwnItems = 500;

std::int64_t count(OstrelDatabase& db, const std::string& sql) {
    return db.connection().execAndGet(sql).getInt64();
}

// Items of its own in a folder of its own, made on the device before it meets the other.
void fill(EngineDevice& device, const std::string& name) {
    std::vector<OpenNode> roots = device.repo->reads().roots(*device.session);
    OpenNode folder = device.repo->treeWriter().createChild(name, roots.front(), *device.session, NodeType::folder);
    for (int i = 0; i < kOwnItems; ++i) {
        device.repo->treeWriter()
            .createChild(name + " " + std::to_string(i), folder, *device.session, NodeType::secret)
            .key.destroy();
    }
    folder.key.destroy();
    for (OpenNode& root : roots) root.key.destroy();
}

// Two devices, each with items of its own, meet for the first time. Each session's warm-up
// opens every grant of the device's own items, and their cache entries wait while the
// session runs: a turn of the cache's between the peer's messages and the batches' writes
// would hold both back. The two are equal after the one session, no entry was written
// meanwhile, and once written each cache holds an entry for every grant, those the sync
// brought included.
TEST(SyncGrantCacheTest, AFirstFullSyncConvergesInOneSessionWhileBothCachesAreWritten) {
    qtApp();
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const fs::path dir = temp.path().toStdString();
    const Bytes account(32, 0x6B);
    EngineDevice::createVault({dir / "a", dir / "b"}, account, kCacheVaultPassword,
                              [](crypto::CryptoBackend&, VaultRepository&, OstrelDatabase&,
                                 const crypto::VaultSession&, const OpenNode&) {});
    EngineDevice a(dir / "a", account, kCacheVaultPassword, "Desk");
    EngineDevice b(dir / "b", account, kCacheVaultPassword, "Laptop");
    fill(a, "Desk");
    fill(b, "Laptop");
    // No screen read the model before: each session's warm-up opens every grant of the
    // device's own items, and their entries are written while the batches go both ways.
    auto directory = std::make_shared<LoopbackDirectory>();
    for (EngineDevice* device : {&a, &b}) {
        device->start([directory, fingerprint = device->identity->fingerprint()] {
            return std::make_unique<LoopbackRendezvous>(directory, fingerprint);
        });
    }
    ASSERT_TRUE(runLoopUntil([&] { return a.sync->syncRoot() == b.sync->syncRoot(); }));
    EXPECT_EQ(*a.sessionsMade, 1);
    EXPECT_EQ(*b.sessionsMade, 1);
    EXPECT_EQ(count(*b.db, "SELECT count(*) FROM nodes"), count(*a.db, "SELECT count(*) FROM nodes"));
    EXPECT_GT(count(*b.db, "SELECT count(*) FROM nodes"), 2 * kOwnItems);
    // The sessions still run: whatever the loop does meanwhile, no entry is written.
    for (int i = 0; i < 50; ++i) QCoreApplication::processEvents();
    for (EngineDevice* device : {&a, &b}) {
        EXPECT_TRUE(device->repo->reads().grantCacheWriter().held());
        EXPECT_GT(device->repo->reads().grantCacheWriter().pending(), 0u);
        EXPECT_EQ(count(*device->db, "SELECT count(*) FROM grant_cache"), 0);
    }

    for (EngineDevice* device : {&a, &b}) {
        runTask(device->repo->reads().refreshReadModel(*device->session));
        device->repo->reads().waitForGrantCache();
        EXPECT_EQ(count(*device->db, "SELECT count(*) FROM grant_cache"),
                  count(*device->db, "SELECT count(*) FROM grants WHERE credential_id = '" +
                                         device->session->identityId() + "'"));
    }
}

}  // namespace
}  // namespace ostrel::test
