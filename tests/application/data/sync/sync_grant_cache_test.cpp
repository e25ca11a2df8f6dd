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

std::int64_t ownGrants(EngineDevice& device) {
    return count(*device.db,
                 "SELECT count(*) FROM grants WHERE credential_id = '" + device.session->identityId() + "'");
}

// The largest diff batch the engines' sessions send: the usual one, which carries this
// whole diff at once, and one that splits it into several batches, each followed by a
// refresh of the model that opens the grants it brought (those of a later batch folding
// into one that runs).
class SyncGrantCacheTest : public ::testing::TestWithParam<std::size_t> {};

INSTANTIATE_TEST_SUITE_P(BatchSizes, SyncGrantCacheTest,
                         ::testing::Values(SyncSessionOptions{}.batchBytes, std::size_t{128 * 1024}),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             return std::to_string(info.param / 1024) + "KB";
                         });

// Two devices, each with items of its own, meet for the first time. Each session's warm-up
// opens every grant of the device's own items, and their cache entries wait while a round's
// messages and batches go back and forth: a turn of the cache's between them would hold
// both back. The two are equal after the one session; then, with the devices still linked
// (as they stay in normal use), the entries are written in the loop's idle turns, and each
// cache ends with an entry for every grant, those the sync brought included (queued by the
// next read of the model after the sync, as the vault screen's).
TEST_P(SyncGrantCacheTest, AFirstFullSyncConvergesInOneSessionAndTheCachesFillWhileTheDevicesStayLinked) {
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
    // device's own items, and their entries are queued while the batches go both ways.
    auto directory = std::make_shared<LoopbackDirectory>();
    for (EngineDevice* device : {&a, &b}) {
        device->sessionOptions.batchBytes = GetParam();
        device->start([directory, fingerprint = device->identity->fingerprint()] {
            return std::make_unique<LoopbackRendezvous>(directory, fingerprint);
        });
    }
    ASSERT_TRUE(runLoopUntil([&] { return a.sync->syncRoot() == b.sync->syncRoot(); }));
    EXPECT_EQ(count(*b.db, "SELECT count(*) FROM nodes"), count(*a.db, "SELECT count(*) FROM nodes"));
    EXPECT_GT(count(*b.db, "SELECT count(*) FROM nodes"), 2 * kOwnItems);

    for (EngineDevice* device : {&a, &b}) runTask(device->repo->reads().refreshReadModel(*device->session));
    EXPECT_TRUE(runLoopUntil([&] {
        return count(*a.db, "SELECT count(*) FROM grant_cache") == ownGrants(a) &&
               count(*b.db, "SELECT count(*) FROM grant_cache") == ownGrants(b);
    })) << count(*a.db, "SELECT count(*) FROM grant_cache") << " of " << ownGrants(a) << ", "
        << count(*b.db, "SELECT count(*) FROM grant_cache") << " of " << ownGrants(b);
    // Still the one link each, and nothing left waiting.
    EXPECT_EQ(*a.sessionsMade, 1);
    EXPECT_EQ(*b.sessionsMade, 1);
    for (EngineDevice* device : {&a, &b}) EXPECT_EQ(device->repo->reads().models().grantCacheWriter().pending(), 0u);
}

}  // namespace
}  // namespace ostrel::test
