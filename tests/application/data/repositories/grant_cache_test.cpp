// This device's cache of opened grants: a vault opened again costs no X25519 per grant, an
// entry never stands in for boxes other than its own, and no entry outlives its grant.
#include <algorithm>
#include <atomic>
#include <map>
#include <optional>

#include <QCoreApplication>

#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

#include "application/core/memory/allocator_policy.h"
#include "application/data/repositories/grant_cache.h"
#include "application/data/repositories/grant_cache_writer.h"
#include "tests/application/data/repositories/repository_fixture.h"
#include "tests/support/qt/wait_until.h"

namespace ostrel::test {
namespace {

using crypto::GrantRecord;
using crypto::NodeRecord;
using crypto::NodeType;

struct CacheRow {
    Bytes digest;
    Bytes box;
};

class GrantCacheTest : public RepositoryTest {
protected:
    // What a program started afresh shows over `database`: the first view, then every
    // grant opened; each node as "<id> <name> under <parent>" (or "unopened"). Returns
    // once the cache writes it started have ended.
    std::vector<std::string> openedAfresh(const crypto::VaultSession& session, OstrelDatabase* database = nullptr) {
        OstrelDatabase& over = database != nullptr ? *database : *db;
        VaultRepository fresh(vaultCrypto, VaultDao(over), over);
        runTask(fresh.reads().loadFirstView(session));
        runTask(fresh.reads().refreshReadModel(session));
        std::vector<std::string> lines;
        for (const OpenedGrantPtr& entry : fresh.reads().readModel(session).grants()) {
            lines.push_back(entry->grant.nodeId + " " +
                            (entry->opened ? entry->meta.name + " under " + entry->meta.parentId : "unopened"));
        }
        fresh.reads().waitForGrantCache();
        fresh.reads().closeSession(session);
        return lines;
    }

    // Secrets "<prefix> 0" ... at the top level.
    void addSecrets(const crypto::VaultSession& session, const OpenNode& root, const std::string& prefix, int count) {
        for (int i = 0; i < count; ++i) {
            repo->treeWriter().createChild(prefix + " " + std::to_string(i), root, session, NodeType::secret).key.destroy();
        }
    }

    std::map<std::string, CacheRow> cacheOf(const std::string& credentialId) {
        std::map<std::string, CacheRow> rows;
        SQLite::Statement query(db->connection(), "SELECT node_id, digest, box FROM grant_cache WHERE credential_id = ?");
        query.bind(1, credentialId);
        while (query.executeStep()) {
            const auto bytes = [&](int column) {
                const auto* data = static_cast<const std::uint8_t*>(query.getColumn(column).getBlob());
                return Bytes(data, data + query.getColumn(column).getBytes());
            };
            rows[query.getColumn(0).getString()] = CacheRow{bytes(1), bytes(2)};
        }
        return rows;
    }
};

TEST_F(GrantCacheTest, TheVaultOpensAgainWithoutAnX25519PerGrant) {
    crypto::VaultSession session = master();
    OpenNode root = rootOf(session);
    OpenNode work = repo->treeWriter().createChild("Work", root, session, NodeType::folder);
    repo->treeWriter().createChild("Mail", work, session, NodeType::secret).key.destroy();
    repo->treeWriter().createChild("Bank", root, session, NodeType::secret).key.destroy();

    const std::vector<std::string> first = openedAfresh(session);
    EXPECT_GT(backend.x25519Calls.load(), 0);
    EXPECT_EQ(cacheOf(session.identityId()).size(), grantsOf(session.identityId()).size());

    backend.x25519Calls = 0;
    EXPECT_EQ(openedAfresh(session), first);
    EXPECT_EQ(backend.x25519Calls.load(), 0);
    EXPECT_THAT(first, ::testing::Contains(::testing::HasSubstr("Mail under " + work.id)));
    root.key.destroy();
    work.key.destroy();
}

// A load seals the cache entries of the grants it opened the slow way once they are all
// open, one after another, not each beside the grant's own entry as it opened: there they
// sat between the entries the session keeps, and once written and freed they left a few
// hundred bytes an item of free memory that could not be handed back.
TEST_F(GrantCacheTest, ALoadSealsItsEntriesInOneRunOnceTheGrantsAreOpen) {
    crypto::VaultSession session = master();
    OpenNode root = rootOf(session);
    for (int i = 0; i < 40; ++i) {
        repo->treeWriter()
            .createChild("Item " + std::to_string(i), root, session, NodeType::secret)
            .key.destroy();
    }
    VaultRepository fresh(vaultCrypto, VaultDao(*db), *db);
    fresh.reads().models().setOpenBatchRows(100'000);
    backend.x25519Calls = 0;
    backend.x25519CallsAtFirstSeal = -1;
    runTask(fresh.reads().refreshReadModel(session));
    EXPECT_GE(backend.x25519Calls.load(), 41);
    EXPECT_EQ(backend.x25519CallsAtFirstSeal.load(), backend.x25519Calls.load());
    EXPECT_EQ(fresh.reads().models().grantCacheWriter().pending(), grantsOf(session.identityId()).size());
    fresh.reads().closeSession(session);
    root.key.destroy();
}

// The pages the entries went through stay in the owner's connection only while it writes
// them: its cache is sized for reading a whole vault, and at 10,000 items it kept some
// 3 MB of grant_cache pages for as long as the program ran.
TEST_F(GrantCacheTest, TheLastTurnHandsTheConnectionsCachedPagesBack) {
    crypto::VaultSession session = master();
    OpenNode root = rootOf(session);
    const int items = static_cast<int>(GrantCacheWriter::kRowsPerTurn) * 2;
    for (int i = 0; i < items; ++i) {
        repo->treeWriter()
            .createChild("Item " + std::to_string(i), root, session, NodeType::secret)
            .key.destroy();
    }
    const auto cacheUsed = [&] {
        int used = 0;
        int most = 0;
        sqlite3_db_status(db->connection().getHandle(), SQLITE_DBSTATUS_CACHE_USED, &used, &most,
                          0);
        return used;
    };
    VaultRepository fresh(vaultCrypto, VaultDao(*db), *db);
    runTask(fresh.reads().refreshReadModel(session));
    ASSERT_GT(fresh.reads().models().grantCacheWriter().pending(), GrantCacheWriter::kRowsPerTurn);
    fresh.reads().waitForGrantCache();
    EXPECT_EQ(fresh.reads().models().grantCacheWriter().pending(), 0U);
    // Nothing of the rows just written (read back below, they come in again).
    EXPECT_LT(cacheUsed(), 64 * 1024);
    EXPECT_EQ(cacheOf(session.identityId()).size(), grantsOf(session.identityId()).size());
    fresh.reads().closeSession(session);
    root.key.destroy();
}

// The first unlock after a vault's rows came from elsewhere (a pairing's copy, a first full
// sync) queues an entry for every grant, freed only once the last is written or dropped:
// after the load's own return of freed memory, which left them in the process for as long
// as the session lasted. A writer that runs dry after many rows asks for a return itself.
TEST_F(GrantCacheTest, AWriterThatRanDryAfterManyRowsHandsTheFreedMemoryBack) {
    const auto rows = [] {
        std::vector<grant_cache::Entry> made;
        for (std::size_t i = 0; i < GrantCacheWriter::kRowsWorthReturning; ++i) {
            made.push_back({"credential", "node " + std::to_string(i), Bytes(grant_cache::kDigestBytes), Bytes(64)});
        }
        return made;
    };
    auto writer = std::make_shared<GrantCacheWriter>(*db);
    // Written (here no grant is there to take them: they are let go of all the same).
    std::uint64_t before = freedMemoryReturns().load();
    writer->add(rows(), nullptr);
    writer->writeAll();
    ASSERT_EQ(writer->pending(), 0U);
    EXPECT_TRUE(runLoopUntil([&] { return freedMemoryReturns().load() > before; }));
    // Dropped: the session that queued them was closed first.
    before = freedMemoryReturns().load();
    auto closed = std::make_shared<std::atomic<bool>>(false);
    writer->add(rows(), closed);
    closed->store(true);
    writer->writeAll();
    ASSERT_EQ(writer->pending(), 0U);
    EXPECT_TRUE(runLoopUntil([&] { return freedMemoryReturns().load() > before; }));
}

// The cache's rows are no change of the vault: written after a refresh, they leave the change
// count where it was, the next refresh reads nothing, and a worker's transaction that read
// before them is not refused for them. They are written a few hundred at a time, in turns
// of the loop's, and none while a hold (a sync round under way) keeps them back.
TEST_F(GrantCacheTest, CacheWritesAreNoChangeOfTheVaultAndWaitForAHold) {
    crypto::VaultSession session = master();
    OpenNode root = rootOf(session);
    const int items = static_cast<int>(GrantCacheWriter::kRowsPerTurn) + 20;
    addSecrets(session, root, "Item", items);
    VaultRepository fresh(vaultCrypto, VaultDao(*db), *db);
    std::optional<GrantCacheWriter::Hold> hold(fresh.reads().holdGrantCache());
    runTask(fresh.reads().loadFirstView(session));
    runTask(fresh.reads().refreshReadModel(session));
    const std::int64_t before = db->changeCount();
    const std::uint64_t version = fresh.reads().readModel(session).version();
    const std::size_t queued = fresh.reads().models().grantCacheWriter().pending();
    ASSERT_EQ(queued, grantsOf(session.identityId()).size());

    for (int i = 0; i < 50; ++i) QCoreApplication::processEvents();
    EXPECT_TRUE(cacheOf(session.identityId()).empty());
    EXPECT_EQ(fresh.reads().models().grantCacheWriter().pending(), queued);

    hold.reset();
    QCoreApplication::processEvents();
    // One turn per pass of the loop, the first one whole.
    EXPECT_EQ(cacheOf(session.identityId()).size(), GrantCacheWriter::kRowsPerTurn);
    for (int i = 0; i < 50 && fresh.reads().models().grantCacheWriter().pending() > 0; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(cacheOf(session.identityId()).size(), queued);

    EXPECT_EQ(db->changeCount(), before);
    ASSERT_TRUE(db->nodesWrittenSince(before));
    EXPECT_TRUE(db->nodesWrittenSince(before)->empty());
    runTask(fresh.reads().refreshReadModel(session));
    EXPECT_EQ(fresh.reads().readModel(session).version(), version);
    EXPECT_TRUE(db->transactionHoldingConnection(before, [] {}));
    fresh.reads().closeSession(session);
    root.key.destroy();
}

// A sync's refresh holds back the entries of the grants it opened until a later read of the
// model that is not a sync's. A screen's refresh asked for while the sync's runs folds into
// it and ends with it: the entries go then, as they would with a refresh of its own.
TEST_F(GrantCacheTest, EntriesASyncsRefreshHeldBackGoWithARefreshThatFoldedIntoIt) {
    crypto::VaultSession session = master();
    OpenNode root = rootOf(session);
    addSecrets(session, root, "Item", 20);
    VaultRepository fresh(vaultCrypto, VaultDao(*db), *db);
    QCoro::Task<void> syncs = fresh.reads().refreshReadModel(session, RefreshFor::sync);
    QCoro::Task<void> screens = fresh.reads().refreshReadModel(session);
    runTask(std::move(syncs));
    runTask(std::move(screens));
    for (int i = 0; i < 50; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(cacheOf(session.identityId()).size(), grantsOf(session.identityId()).size());
    fresh.reads().closeSession(session);
    root.key.destroy();
}

// A sync writing batch after batch asks for a refresh after each: two of them asked while
// one runs, the first runs next and the other folds into it. Once the sync is done, the
// screen's next refresh is the screen's own, not one more of the sync's: the entries every
// sync refresh held back go with it.
TEST_F(GrantCacheTest, AScreensRefreshAfterASyncsFoldedRefreshesSendsTheHeldEntries) {
    crypto::VaultSession session = master();
    OpenNode root = rootOf(session);
    addSecrets(session, root, "Item", 20);
    VaultRepository fresh(vaultCrypto, VaultDao(*db), *db);
    const auto synced = [&] { return fresh.reads().refreshReadModel(session, RefreshFor::sync); };
    QCoro::Task<void> first = synced();
    // The next batch lands while the first refresh runs, too many rows to patch the model
    // with: the two asked after it need one more refresh.
    addSecrets(session, root, "Late", 200);
    QCoro::Task<void> second = synced();
    QCoro::Task<void> third = synced();
    runTask(std::move(first));
    runTask(std::move(second));
    runTask(std::move(third));
    for (int i = 0; i < 50; ++i) QCoreApplication::processEvents();
    EXPECT_TRUE(cacheOf(session.identityId()).empty());

    runTask(fresh.reads().refreshReadModel(session));
    for (int i = 0; i < 50 && fresh.reads().models().grantCacheWriter().pending() > 0; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(cacheOf(session.identityId()).size(), grantsOf(session.identityId()).size());
    fresh.reads().closeSession(session);
    root.key.destroy();
}

// A merge from sync rewrites a grant while an entry for its old boxes stays (a cache write
// under way when the merge landed): the grant is read from its new boxes and its entry
// written again.
TEST_F(GrantCacheTest, AGrantReplacedBySyncIsReadFromItsNewBoxes) {
    crypto::VaultSession session = master();
    OpenNode root = rootOf(session);
    OpenNode folder = repo->treeWriter().createChild("Folder", root, session, NodeType::folder);
    OpenNode card = repo->treeWriter().createChild("Card", root, session, NodeType::secret);
    openedAfresh(session);
    const CacheRow stale = cacheOf(session.identityId()).at(card.id);
    const GrantRecord before = *dao.readGrant(session.identityId(), card.id);

    PeerDevice peer(*db, vaultCrypto, wall());
    peer.repo->treeWriter().reparent(session, folder.id, card.id);
    std::vector<NodeRecord> nodes;
    for (const NodeRecord& node : peer.dao.readAllNodes()) {
        if (dao.readNode(node.id) != node) nodes.push_back(node);
    }
    std::vector<GrantRecord> grants;
    for (const GrantRecord& grant : peer.dao.readAllGrants()) {
        if (dao.readGrant(grant.credentialId, grant.nodeId) != grant) grants.push_back(grant);
    }
    runTask(repo->merge().mergeNodesAsync(session, nodes, grants));
    repo->repairs().resolveGrantConflicts(session, grants);
    const std::optional<GrantRecord> merged = dao.readGrant(session.identityId(), card.id);
    ASSERT_TRUE(merged);
    ASSERT_NE(merged->sealedMeta, before.sealedMeta);
    // Writing over the grant took its entry with it.
    EXPECT_FALSE(cacheOf(session.identityId()).contains(card.id));

    // Even with the stored digest made to match, the entry's own binding refuses it.
    for (const bool storedDigestMatches : {false, true}) {
        SQLite::Statement restore(db->connection(),
                                  "INSERT OR REPLACE INTO grant_cache (credential_id, node_id, digest, box)"
                                  " VALUES (?, ?, ?, ?)");
        const Bytes digest = storedDigestMatches ? grant_cache::digestOf(backend, *merged) : stale.digest;
        restore.bind(1, session.identityId());
        restore.bind(2, card.id);
        restore.bind(3, digest.data(), static_cast<int>(digest.size()));
        restore.bind(4, stale.box.data(), static_cast<int>(stale.box.size()));
        restore.exec();
        EXPECT_THAT(openedAfresh(session), ::testing::Contains(card.id + " Card under " + folder.id))
            << storedDigestMatches;
        const CacheRow rewritten = cacheOf(session.identityId()).at(card.id);
        EXPECT_EQ(rewritten.digest, grant_cache::digestOf(backend, *merged));
        EXPECT_NE(rewritten.box, stale.box);
    }
    for (OpenNode* node : {&root, &folder, &card}) node->key.destroy();
}

TEST_F(GrantCacheTest, AGrantDeletedForGoodLeavesNoEntry) {
    crypto::VaultSession session = master();
    OpenNode root = rootOf(session);
    OpenNode folder = repo->treeWriter().createChild("Folder", root, session, NodeType::folder);
    OpenNode inside = repo->treeWriter().createChild("Inside", folder, session, NodeType::secret);
    openedAfresh(session);
    ASSERT_TRUE(cacheOf(session.identityId()).contains(inside.id));

    repo->archive().archiveSingle(folder.id, session);
    repo->archive().permanentlyDeleteArchived(session, folder.id);
    const std::map<std::string, CacheRow> left = cacheOf(session.identityId());
    EXPECT_FALSE(left.contains(folder.id));
    EXPECT_FALSE(left.contains(inside.id));
    EXPECT_EQ(left.size(), grantsOf(session.identityId()).size());
    for (OpenNode* node : {&root, &folder, &inside}) node->key.destroy();
}

// A vault last opened by a build without the cache keeps every row and opens as before.
TEST_F(GrantCacheTest, AVersion11VaultOpensWithEveryRow) {
    crypto::VaultSession session = master();
    OpenNode root = rootOf(session);
    repo->treeWriter().createChild("Bank", root, session, NodeType::secret).key.destroy();
    const std::vector<GrantRecord> grants = dao.readAllGrants();
    const std::vector<NodeRecord> nodes = dao.readAllNodes();
    db->connection().exec("DROP TABLE grant_cache; PRAGMA user_version = 11");

    std::unique_ptr<OstrelDatabase> upgraded = OstrelDatabase::open(dir.path());
    EXPECT_EQ(upgraded->userVersion(), 12);
    VaultDao upgradedDao(*upgraded);
    EXPECT_EQ(upgradedDao.readAllGrants(), grants);
    EXPECT_EQ(upgradedDao.readAllNodes(), nodes);
    const std::vector<std::string> opened = openedAfresh(session, upgraded.get());
    EXPECT_EQ(opened.size(), dao.readGrantsFor(session.identityId()).size());
    EXPECT_THAT(opened, ::testing::Each(::testing::Not(::testing::HasSubstr("unopened"))));
    EXPECT_THAT(opened, ::testing::Contains(::testing::HasSubstr(" Bank under " + root.id)));
    root.key.destroy();
}

// Entries that are not the grant's own open nothing, and nothing is allocated for one
// longer than any entry can be; the grant is then opened the slow way.
TEST(GrantCacheEntryTest, OnlyTheGrantsOwnEntryOpens) {
    crypto::DefaultCryptoBackend backend;
    const crypto::SecureBytes key = crypto::SecureBytes::copyOf(Bytes(32, 7));
    const crypto::SecureBytes otherKey = crypto::SecureBytes::copyOf(Bytes(32, 8));
    GrantRecord grant;
    grant.credentialId = "c1";
    grant.nodeId = "n1";
    grant.kind = crypto::GrantKind::content;
    grant.sealedMeta = Bytes(90, 1);
    grant.sealedKey = Bytes(90, 2);
    grant_boxes::Opened opened{crypto::GrantMeta{"p1", "Card", NodeType::secret, 3},
                               crypto::SecureBytes::copyOf(Bytes(32, 9))};
    const std::optional<grant_cache::Entry> entry = grant_cache::seal(backend, key, grant, opened);
    ASSERT_TRUE(entry);
    std::optional<grant_boxes::Opened> back = grant_cache::open(backend, key, grant, entry->digest, entry->box);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->meta, opened.meta);
    EXPECT_EQ(toHex(back->key->bytes()), toHex(opened.key->bytes()));

    GrantRecord otherNode = grant;
    otherNode.nodeId = "n2";
    GrantRecord otherBoxes = grant;
    otherBoxes.sealedKey->back() ^= 1;
    GrantRecord structural = grant;
    structural.sealedKey.reset();
    Bytes truncated = entry->box;
    truncated.pop_back();
    const Bytes tooLong(grant_cache::kBoxMost + 1, 0);
    struct Case {
        const char* what;
        const crypto::SecureBytes& key;
        const GrantRecord& grant;
        Bytes digest;
        const Bytes& box;
    };
    const Case cases[] = {
        {"another key", otherKey, grant, entry->digest, entry->box},
        {"another node", key, otherNode, grant_cache::digestOf(backend, otherNode), entry->box},
        {"other boxes", key, otherBoxes, grant_cache::digestOf(backend, otherBoxes), entry->box},
        {"a structural grant", key, structural, grant_cache::digestOf(backend, structural), entry->box},
        {"a truncated box", key, grant, entry->digest, truncated},
        {"a box too long", key, grant, entry->digest, tooLong},
        {"a short digest", key, grant, Bytes(16, 0), entry->box},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(grant_cache::open(backend, c.key, c.grant, c.digest, c.box)) << c.what;
    }
    opened.key->destroy();
    back->key->destroy();
}

}  // namespace
}  // namespace ostrel::test
