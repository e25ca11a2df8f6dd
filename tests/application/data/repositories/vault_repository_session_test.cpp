// The session's read model: what a reload opens again, grants sealed with one ephemeral
// key (and read by the plain sealed-box open), jobs on the worker pool and their leases.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string_view>
#include <thread>
#include <utility>

#include <QCoreApplication>
#include <QEventLoop>
#include <QSemaphore>
#include <QThreadPool>

#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

#include "application/core/async/worker_pool.h"
#include "application/core/memory/allocator_policy.h"
#include "application/data/repositories/grant_boxes.h"
#include "crypto/common/scope_exit.h"
#include "crypto/primitives/crypto_errors.h"
#include "tests/application/data/repositories/repository_fixture.h"
#include "tests/support/qt/held_pool.h"
#include "tests/support/qt/wait_until.h"

namespace ostrel::test {
namespace {

using crypto::GrantMeta;
using crypto::GrantRecord;
using crypto::NodeType;

// A commit that takes a while, so that a lock can come while it runs.
struct SlowCommit {
    std::atomic<bool> started = false;
    std::atomic<bool> done = false;
};
int slowCommit(void* state) {
    auto* commit = static_cast<SlowCommit*>(state);
    commit->started = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    commit->done = true;
    return 0;
}

// Counts the rows a connection steps of the statement that reads a credential's grants
// with their nodes.
int countGrantRows(unsigned type, void* count, void* statement, void*) {
    const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
    if (type == SQLITE_TRACE_ROW && sql != nullptr && std::string_view(sql).find("FROM grants g LEFT JOIN nodes n") !=
                                                          std::string_view::npos) {
        ++*static_cast<std::atomic<int>*>(count);
    }
    return 0;
}

// Makes every read-only connection opened meanwhile (a session's reader) take a
// millisecond over each row of the grants it reads, noting the most jobs that existed as it
// did: the openers, a batch at a time, then keep well ahead of the reading.
class SlowReaderRows {
public:
    SlowReaderRows() {
        s_most = 0;
        sqlite3_auto_extension(reinterpret_cast<void (*)()>(&traceReadOnly));
    }
    ~SlowReaderRows() {
        sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&traceReadOnly));
    }
    SlowReaderRows(const SlowReaderRows&) = delete;
    SlowReaderRows& operator=(const SlowReaderRows&) = delete;
    static std::size_t mostJobsHeld() { return s_most.load(); }

private:
    static int traceReadOnly(sqlite3* connection, const char**, const void*) {
        if (sqlite3_db_readonly(connection, "main") == 1)
            sqlite3_trace_v2(connection, SQLITE_TRACE_ROW, slowRow, nullptr);
        return SQLITE_OK;
    }
    static int slowRow(unsigned type, void*, void* statement, void*) {
        const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
        if (type != SQLITE_TRACE_ROW || sql == nullptr ||
            std::string_view(sql).find("FROM grants g LEFT JOIN nodes n") ==
                std::string_view::npos) {
            return 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::size_t seen = s_most.load();
        const std::size_t held = SessionReadModel::jobsHeld();
        while (held > seen && !s_most.compare_exchange_weak(seen, held)) {
        }
        return 0;
    }
    static inline std::atomic<std::size_t> s_most = 0;
};

class RepositorySessionTest : public RepositoryTest {
protected:
    // A folder of secrets under "All secrets", made by the master.
    std::vector<std::string> fill(const crypto::VaultSession& session, int count) {
        OpenNode root = rootOf(session);
        OpenNode folder = make(session, "Folder", NodeType::folder, &root);
        std::vector<std::string> ids;
        for (int i = 0; i < count; ++i) {
            OpenNode item =
                repo->treeWriter().createChild("Item " + std::to_string(i), folder, session, NodeType::secret,
                                               {.fields = {field("a", "password", "v" + std::to_string(i))}});
            ids.push_back(item.id);
            item.key.destroy();
        }
        root.key.destroy();
        folder.key.destroy();
        return ids;
    }

    std::size_t nodesIn(const ProfileView& view) { return view.nodes().size(); }

    // The peer's rows after it gave field "a" of each node a new value.
    std::vector<crypto::NodeRecord> peerEdits(const crypto::VaultSession& session, PeerDevice& peer,
                                              const std::vector<std::string>& ids) {
        std::vector<crypto::NodeRecord> rows;
        for (const std::string& id : ids) {
            std::optional<OpenNode> node =
                peer.repo->reads().openChild({id, "", NodeType::secret, "", std::nullopt, 0}, session);
            if (!node) {
                ADD_FAILURE() << "the peer cannot open " << id;
                continue;
            }
            OpenNode edited = peer.repo->treeWriter().updateNode({field("a", "password", "peer " + id)}, *node);
            rows.push_back(*peer.dao.readNode(id));
            node->key.destroy();
            edited.key.destroy();
        }
        return rows;
    }
};

// Asks for the profiles once the read model has settled; how many times the vault was
// read on the loop by then.
QCoro::Task<std::size_t> readsInPlaceOnceSettled(VaultRepository& repository, const crypto::VaultSession& session) {
    QCoro::Task<void> settling = repository.reads().settleReadModel(session);
    co_await std::move(settling);
    repository.registries().profiles(session);
    co_return repository.reads().models().modelsReadInPlace();
}

TEST_F(RepositorySessionTest, AReloadOpensOnlyWhatChanged) {
    crypto::VaultSession session = master();
    const std::vector<std::string> ids = fill(session, 20);
    // A repository that has opened nothing yet: the first view opens every grant, with one
    // X25519 each for the grants written here.
    VaultRepository fresh(vaultCrypto, VaultDao(*db), *db, wall.asFunction());
    const int before = backend.x25519Calls;
    const ProfileView first = fresh.reads().buildProfileView(session);
    const int firstCost = backend.x25519Calls - before;
    EXPECT_GE(firstCost, 20);
    EXPECT_LE(firstCost, static_cast<int>(first.nodes().size()) + 8);  // the vault's first grants seal twice

    // Nothing changed: nothing is opened. One item edited: its grant is not opened again.
    EXPECT_EQ(nodesIn(fresh.reads().buildProfileView(session)), first.nodes().size());
    std::optional<OpenNode> item =
        fresh.reads().openChild({ids[3], "", NodeType::secret, "", std::nullopt, 0}, session);
    ASSERT_TRUE(item.has_value());
    const int beforeEdit = backend.x25519Calls;
    OpenNode edited = fresh.treeWriter().updateNode({field("a", "password", "changed")}, *item);
    const ProfileView again = fresh.reads().buildProfileView(session);
    EXPECT_EQ(backend.x25519Calls, beforeEdit);
    EXPECT_EQ(again.find(ids[3])->fields().front().value(), "changed");
    // A row written by another writer is seen too (a miss on its bytes).
    crypto::NodePayload payload = edited.payload;
    payload.name = "Renamed elsewhere";
    rewrite(edited, payload);
    EXPECT_EQ(fresh.reads().buildProfileView(session).find(ids[3])->payload->name, "Renamed elsewhere");
    EXPECT_EQ(backend.x25519Calls, beforeEdit);
    item->key.destroy();
    edited.key.destroy();
}

TEST_F(RepositorySessionTest, GrantsSealedWithOneEphemeralKeyOpenWithThePlainOpenAndCostOneX25519) {
    crypto::VaultSession session = master();
    const crypto::Identity identity = dao.readIdentities().front();
    ASSERT_EQ(identity.id, session.identityId());
    crypto::SecureBytes nodeKey = vaultCrypto.newNodeKey();
    const GrantMeta meta{"parent", "Name", NodeType::secret, 7};

    const GrantRecord content = grant_boxes::seal(backend, identity, meta, "node", &nodeKey, 42);
    const GrantRecord structural = grant_boxes::seal(backend, identity, meta, "node", nullptr, 42);
    // Both boxes carry one ephemeral public key.
    ASSERT_TRUE(content.sealedKey.has_value());
    EXPECT_TRUE(std::equal(content.sealedMeta.begin(), content.sealedMeta.begin() + 32, content.sealedKey->begin()));
    EXPECT_EQ(content.kind, crypto::GrantKind::content);
    EXPECT_EQ(structural.kind, crypto::GrantKind::structural);
    EXPECT_EQ(content.version, crypto::GrantRecord::kVersionSealedBox);

    // The session's own open (the sealed-box open every build and peer uses) reads them.
    EXPECT_EQ(session.openGrantMeta(content), meta);
    std::optional<crypto::SecureBytes> opened = session.openGrant(content);
    ASSERT_TRUE(opened.has_value());
    EXPECT_TRUE(std::ranges::equal(opened->bytes(), nodeKey.bytes()));
    EXPECT_EQ(session.openGrantMeta(structural), meta);
    EXPECT_FALSE(session.openGrant(structural).has_value());

    // Opening both boxes costs one X25519 for these, two for a grant of two ephemeral keys.
    const crypto::AsymmetricKeyPair& pair = session.keyPair();
    int calls = backend.x25519Calls;
    grant_boxes::Opened both = grant_boxes::open(backend, pair, content);
    EXPECT_EQ(backend.x25519Calls - calls, 1);
    EXPECT_EQ(both.meta, meta);
    ASSERT_TRUE(both.key.has_value());
    EXPECT_TRUE(std::ranges::equal(both.key->bytes(), nodeKey.bytes()));
    const GrantRecord twoKeys = vaultCrypto.grantNode(identity, meta, "node", &nodeKey, 42);
    calls = backend.x25519Calls;
    grant_boxes::Opened old = grant_boxes::open(backend, pair, twoKeys);
    EXPECT_EQ(backend.x25519Calls - calls, 2);
    EXPECT_EQ(old.meta, meta);
    // A box swapped in from another grant does not open under this one's names.
    GrantRecord forged = content;
    forged.nodeId = "other";
    EXPECT_THROW(grant_boxes::open(backend, pair, forged), crypto::DecryptionFailure);
    for (auto* key : {&nodeKey, &*opened, &*both.key, &*old.key}) key->destroy();
}

TEST_F(RepositorySessionTest, ThePlacementsAfterAWriteReadAnIndexBuiltOffTheLoop) {
    const crypto::VaultSession session = master();
    const std::vector<std::string> ids = fill(session, 20);
    VaultReads& reads = repo->reads();
    reads.models().setTreeIndexInPlaceMost(0);
    runTask(reads.refreshTreeIndex(session));
    EXPECT_EQ(reads.linkedPlacements({ids[0]}, session),
              (std::vector<VaultReads::Placements>{{ids[0], {"Folder"}}}));

    // A write: the secret linked into a second folder as well.
    OpenNode root = rootOf(session);
    OpenNode other = make(session, "Other", NodeType::folder, &root);
    crypto::NodePayload linked = stored(other);
    linked.children.push_back(crypto::ChildRef{ids[0], "Item 0", NodeType::secret, "", std::nullopt, 1});
    rewrite(other, linked);
    runTask(reads.refreshTreeIndex(session));
    EXPECT_EQ(reads.linkedPlacements({ids[0]}, session),
              (std::vector<VaultReads::Placements>{{ids[0], {"Folder", "Other"}}}));
    EXPECT_EQ(reads.models().treeIndexesBuiltInPlace(), 0U);
    root.key.destroy();
    other.key.destroy();
}

TEST_F(RepositorySessionTest, ALockDuringALoadDestroysTheKeysOnlyAfterTheJobStops) {
    fill(master(), 250);
    // Opened once every row is read, and a few rows at a time while the rest are read.
    for (const std::size_t batch : {std::size_t{100'000}, std::size_t{3}}) {
        crypto::VaultSession session = master();
        VaultRepository fresh(vaultCrypto, VaultDao(*db), *db, wall.asFunction());
        fresh.reads().models().setOpenBatchRows(batch);
        backend.x25519DelayMs = 5;
        QCoro::Task<ProfileView> load = fresh.reads().loadProfileView(session);
        // The job runs on the pool while the loop goes on.
        for (int i = 0; i < 400 && backend.x25519Running == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_GT(backend.x25519Running.load(), 0);

        // Lock: close the session's read model first, then destroy the session.
        expectTheLockStopsTheJob(fresh, session, backend.x25519Running, backend.x25519Calls, std::move(load));
        backend.x25519DelayMs = 0;
        // A destroyed session reads nothing, not even what was opened before.
        EXPECT_TRUE(fresh.reads().buildProfileView(session).empty());
    }
}

// The profiles' registries right after an unlock, asked while the first view reads the
// model: once it has settled (the first view, then the opening of its secrets behind it,
// both off the loop) nothing is left to read on the loop; asked at once, the whole vault
// was read there, for seconds at 100,000 items.
TEST_F(RepositorySessionTest, ASettledReadModelLeavesTheRegistriesNothingToReadInPlace) {
    crypto::VaultSession session = master();
    fill(session, 60);
    VaultRepository fresh(vaultCrypto, VaultDao(*db), *db, wall.asFunction());
    QCoro::Task<ProfileView> first = fresh.reads().loadFirstView(session);
    QCoro::Task<std::size_t> asking = readsInPlaceOnceSettled(fresh, session);
    EXPECT_EQ(nodesIn(runTask(std::move(first))), 2U);
    // The opening behind the first rows, as the vault screen starts it.
    QCoro::Task<ProfileView> rest = fresh.reads().loadProfileView(session);
    EXPECT_EQ(runTask(std::move(asking)), 0U);
    runTask(std::move(rest));
    EXPECT_EQ(fresh.reads().models().modelsReadInPlace(), 0U);
}

// Ten thousand rows read, compared and copied on the loop held it for a couple of hundred
// milliseconds right after an unlock.
TEST_F(RepositorySessionTest, ALoadReadsNoRowOnTheLoopsConnectionAndItsReaderClosesWithTheSession) {
    crypto::VaultSession session = master();
    fill(session, 60);
    const std::size_t all = nodesIn(repo->reads().buildProfileView(session));
    std::atomic<int> loopRows = 0;
    sqlite3* loopConnection = db->connection().getHandle();
    sqlite3_trace_v2(loopConnection, SQLITE_TRACE_ROW, countGrantRows, &loopRows);
    crypto::ScopeExit untrace([&] { sqlite3_trace_v2(loopConnection, 0, nullptr, nullptr); });

    VaultRepository fresh(vaultCrypto, VaultDao(*db), *db, wall.asFunction());
    fresh.reads().models().setOpenBatchRows(5);
    fresh.reads().models().setReadParts(3);
    EXPECT_EQ(nodesIn(runTask(fresh.reads().loadFirstView(session))), 2U);  // "All secrets" and "Folder"
    EXPECT_EQ(loopRows.load(), 0);
    // Two loads at once: the second reads once the first is done with the connection.
    QCoro::Task<ProfileView> one = fresh.reads().loadProfileView(session);
    QCoro::Task<ProfileView> other = fresh.reads().loadProfileView(session);
    EXPECT_EQ(nodesIn(runTask(std::move(one))), all);
    EXPECT_EQ(nodesIn(runTask(std::move(other))), all);
    EXPECT_EQ(loopRows.load(), 0);

    const std::vector<std::shared_ptr<ReadConnection>> readers = fresh.reads().models().readersOf(session);
    ASSERT_FALSE(readers.empty());
    for (const std::shared_ptr<ReadConnection>& reader : readers) EXPECT_TRUE(reader->isOpen());
    fresh.reads().closeSession(session);
    for (const std::shared_ptr<ReadConnection>& reader : readers) EXPECT_FALSE(reader->isOpen());
}

TEST_F(RepositorySessionTest, TheViewLoadsOffTheLoopAndEqualsTheOneBuiltInPlace) {
    crypto::VaultSession session = master();
    const std::vector<std::string> ids = fill(session, 70);
    VaultRepository fresh(vaultCrypto, VaultDao(*db), *db, wall.asFunction());
    const ProfileView loaded = runTask(fresh.reads().loadProfileView(session));
    const ProfileView built = repo->reads().buildProfileView(session);
    ASSERT_EQ(loaded.nodes().size(), built.nodes().size());
    EXPECT_EQ(loaded.rootIds(), built.rootIds());
    for (const OpenNode& node : built.nodes()) {
        const OpenNode* same = loaded.find(node.id);
        ASSERT_NE(same, nullptr);
        EXPECT_EQ(same->payload, node.payload);
    }

    // Loaded off the loop again after another writer changed one row: that row is seen,
    // and no grant is opened again.
    std::optional<OpenNode> item =
        fresh.reads().openChild({ids[5], "", NodeType::secret, "", std::nullopt, 0}, session);
    ASSERT_TRUE(item.has_value());
    crypto::NodePayload payload = item->payload;
    payload.name = "Renamed elsewhere";
    rewrite(*item, payload);
    const int before = backend.x25519Calls;
    const ProfileView reloaded = runTask(fresh.reads().loadProfileView(session));
    EXPECT_EQ(backend.x25519Calls, before);
    EXPECT_EQ(reloaded.nodes().size(), built.nodes().size());
    EXPECT_EQ(reloaded.find(ids[5])->payload->name, "Renamed elsewhere");
    item->key.destroy();
}

// The rows read in parts side by side (each part on a connection and a worker of its own,
// opening its batches while it reads on) make the same views as one read of them all: no row
// lost or read twice where the parts meet, none out of order, and the rows the model holds
// are told unchanged in whichever part they fall, so the fill-in opens no grant again.
TEST_F(RepositorySessionTest, RowsOpenedWhileTheRestAreReadMakeTheSameViews) {
    // A batch after every few rows: each batch opens on the pool while the rest are read.
    crypto::VaultSession session = master();
    const std::vector<std::string> ids = fill(session, 450);
    const ProfileView built = repo->reads().buildProfileView(session);
    const auto expectSame = [&](const ProfileView& loaded, bool shownOnly) {
        EXPECT_EQ(loaded.rootIds(), built.rootIds());
        EXPECT_EQ(nodesIn(loaded), nodesIn(built) - (shownOnly ? ids.size() : 0));
        for (const OpenNode& node : built.nodes()) {
            const OpenNode* same = loaded.find(node.id);
            if (shownOnly && std::find(ids.begin(), ids.end(), node.id) != ids.end()) continue;
            ASSERT_NE(same, nullptr) << node.payload->name;
            EXPECT_EQ(same->payload, node.payload);
        }
    };
    // What the first view and an awaited refresh read (in parts, at the loop's priority),
    // then the view of the model as it stands.
    const auto loadAwaited = [&](VaultRepository& fresh) {
        runTask(fresh.reads().refreshReadModel(session, RefreshFor::sync));
        const std::size_t inPlace = fresh.reads().models().modelsReadInPlace();
        ProfileView view = fresh.reads().buildProfileView(session);
        EXPECT_EQ(fresh.reads().models().modelsReadInPlace(), inPlace);
        return view;
    };
    // Ids are random hex: with 450 of them every part of 4 holds rows, and parts of 16
    // meet between rows of the same first digit; "account..." ids fall among them.
    for (const std::size_t parts : {std::size_t{1}, std::size_t{4}, std::size_t{16}}) {
        for (const bool shownOnly : {false, true}) {
            SCOPED_TRACE(testing::Message() << parts << " parts, shown only " << shownOnly);
            VaultRepository fresh(vaultCrypto, VaultDao(*db), *db, wall.asFunction());
            fresh.reads().models().setOpenBatchRows(7);
            fresh.reads().models().setReadParts(parts);
            expectSame(shownOnly ? runTask(fresh.reads().loadFirstView(session)) : loadAwaited(fresh), shownOnly);
            EXPECT_EQ(fresh.reads().models().readersOf(session).size(), parts);
            const int opened = backend.x25519Calls;
            // The rows held are told unchanged in whichever part they fall: nothing is
            // opened again but what the first view left.
            expectSame(loadAwaited(fresh), false);
            EXPECT_EQ(backend.x25519Calls, opened);
        }
    }
    // Behind the window, one reader reads them all, and the view is the same.
    VaultRepository behind(vaultCrypto, VaultDao(*db), *db, wall.asFunction());
    behind.reads().models().setReadParts(4);
    expectSame(runTask(behind.reads().loadProfileView(session)), false);
    EXPECT_EQ(behind.reads().models().readersOf(session).size(), 1U);
}

// Each batch's jobs (the copies of its rows) go as soon as the batch is opened, while the
// rest are read: kept to the end of the load, ten thousand of them were freed only after
// the entries opened meanwhile had been placed between them, and the unlocked program kept
// a kilobyte an item of free memory it could not hand back.
TEST_F(RepositorySessionTest, ALoadLetsGoOfEachBatchOfRowsOnceItIsOpened) {
    crypto::VaultSession session = master();
    constexpr int kItems = 300;
    fill(session, kItems);
    VaultRepository fresh(vaultCrypto, VaultDao(*db), *db, wall.asFunction());
    fresh.reads().models().setOpenBatchRows(5);
    const SlowReaderRows slow;
    EXPECT_EQ(nodesIn(runTask(fresh.reads().loadProfileView(session))), std::size_t{kItems} + 2);
    // Read a row a millisecond, five rows to a batch opened in well under that: a handful of
    // batches at a time at most, even on a busy machine; all of them when none is let go of.
    EXPECT_LT(SlowReaderRows::mostJobsHeld(), std::size_t{kItems} / 3);
    EXPECT_GT(SlowReaderRows::mostJobsHeld(), 0U);
    EXPECT_EQ(SessionReadModel::jobsHeld(), 0U);
}

TEST_F(RepositorySessionTest, TheFirstViewOpensFoldersAndTopLevelAndTheRestFillsInBehind) {
    crypto::VaultSession session = master();
    const std::vector<std::string> ids = fill(session, 30);
    const ProfileView built = repo->reads().buildProfileView(session);
    VaultRepository fresh(vaultCrypto, VaultDao(*db), *db, wall.asFunction());

    const ProfileView first = runTask(fresh.reads().loadFirstView(session));
    EXPECT_EQ(first.rootIds(), built.rootIds());
    EXPECT_EQ(nodesIn(first), nodesIn(built) - ids.size());
    for (const OpenNode& node : built.nodes()) {
        const OpenNode* shown = first.find(node.id);
        if (std::find(ids.begin(), ids.end(), node.id) != ids.end()) {
            EXPECT_EQ(shown, nullptr) << node.payload->name;
        } else {
            // Folders list every child, the unopened ones included, as the full view does.
            ASSERT_NE(shown, nullptr) << node.payload->name;
            EXPECT_EQ(shown->payload, node.payload);
        }
    }

    // The fill-in opens the nodes left unopened and no grant again.
    const int before = backend.x25519Calls;
    runTask(fresh.reads().refreshReadModel(session));
    EXPECT_EQ(backend.x25519Calls, before);
    EXPECT_EQ(nodesIn(runTask(fresh.reads().loadProfileView(session))), nodesIn(built));
}

// The first view is assembled by the read it waited for, on that read's worker: taken on
// the loop and handed to yet another job, it came out a round trip of the loop and a job
// later. A folder renamed elsewhere after such a read is shown renamed by the next first view.
TEST_F(RepositorySessionTest, TheFirstViewComesWithTheReadItWaitedForUnlessTheModelMovedOn) {
    crypto::VaultSession session = master();
    const std::vector<std::string> ids = fill(session, 30);
    const ProfileView built = repo->reads().buildProfileView(session);
    const auto folder = std::find_if(built.nodes().begin(), built.nodes().end(), [](const OpenNode& node) {
        return node.payload->type == NodeType::folder && !node.payload->children.empty();
    });
    ASSERT_NE(folder, built.nodes().end());

    VaultRepository fresh(vaultCrypto, VaultDao(*db), *db, wall.asFunction());
    // As the vault screen does: the read starts as the window is built, the view folds in.
    QCoro::Task<void> reading = fresh.reads().refreshReadModel(session, RefreshFor::firstView);
    QCoro::Task<ProfileView> first = fresh.reads().loadFirstView(session);
    const ProfileView view = runTask(std::move(first));
    runTask(std::move(reading));
    EXPECT_EQ(nodesIn(view), nodesIn(built) - ids.size());
    EXPECT_EQ(fresh.reads().models().viewsAssembledApart(), 0U);

    VaultRepository again(vaultCrypto, VaultDao(*db), *db, wall.asFunction());
    runTask(again.reads().refreshReadModel(session, RefreshFor::firstView));
    crypto::NodePayload renamed = *folder->payload;
    renamed.name = "Renamed elsewhere";
    rewrite(*folder, renamed);
    const ProfileView moved = runTask(again.reads().loadFirstView(session));
    const OpenNode* shown = moved.find(folder->id);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->payload->name, "Renamed elsewhere");
}

// Refreshes asked for while one is under way wait for it and open only what it left:
// right after an unlock the first view, the profiles and the fill-in each asked for one,
// and each opened every grant of the vault again beside the others.
TEST_F(RepositorySessionTest, RefreshesAskedForMeanwhileOpenEachGrantAndNodeOnce) {
    crypto::VaultSession session = master();
    fill(session, 60);
    const std::size_t all = nodesIn(repo->reads().buildProfileView(session));
    repo->reads().waitForGrantCache();
    // Each from an empty grant cache, as on a device that never opened the vault.
    const auto opensOf = [&](const std::function<void(VaultRepository&)>& refresh) {
        db->connection().exec("DELETE FROM grant_cache");
        VaultRepository fresh(vaultCrypto, VaultDao(*db), *db, wall.asFunction());
        const int x25519 = backend.x25519Calls;
        const int aead = backend.aeadOpenCalls;
        refresh(fresh);
        EXPECT_EQ(nodesIn(runTask(fresh.reads().loadProfileView(session))), all);
        const auto opens = std::pair(backend.x25519Calls - x25519, backend.aeadOpenCalls - aead);
        fresh.reads().waitForGrantCache();
        return opens;
    };
    const auto once = opensOf([&](VaultRepository& fresh) { runTask(fresh.reads().refreshReadModel(session)); });
    const auto atOnce = opensOf([&](VaultRepository& fresh) {
        QCoro::Task<void> firstView = fresh.reads().refreshReadModel(session, RefreshFor::firstView);
        QCoro::Task<void> profiles = fresh.reads().refreshReadModel(session);
        QCoro::Task<void> fillIn = fresh.reads().refreshReadModel(session);
        runTask(std::move(firstView));
        runTask(std::move(profiles));
        runTask(std::move(fillIn));
    });
    EXPECT_EQ(atOnce, once);
}

// A sync writes batch after batch and asks for a refresh after each: every request made
// while one runs folds into the one refresh that follows it, even when rows go on being
// written while that one runs. Each used to read the whole vault again in turn.
TEST_F(RepositorySessionTest, RequestsMadeWhileARefreshRunsFoldIntoOneFollowingRead) {
    crypto::VaultSession session = master();
    fill(session, 60);
    VaultRepository fresh(vaultCrypto, VaultDao(*db), *db, wall.asFunction());
    // More rows than a refresh reads again one by one on the loop.
    int written = 0;
    const auto writeBatch = [&] {
        for (int i = 0; i < 200; ++i) dao.writeNode(crypto::NodeRecord{"batch-" + std::to_string(written++), Bytes(64, 0x5A)});
    };
    backend.aeadOpenDelayMs = 2;
    std::vector<QCoro::Task<void>> asked;
    asked.push_back(fresh.reads().refreshReadModel(session));
    ASSERT_TRUE(pollUntil([&] { return backend.aeadOpenRunning > 0; }));
    for (int i = 0; i < 5; ++i) {
        writeBatch();
        asked.push_back(fresh.reads().refreshReadModel(session, RefreshFor::sync));
    }
    // Batches go on being written while the following refresh runs.
    ASSERT_TRUE(runLoopUntil([&] { return fresh.reads().models().modelsReadOffLoop() == 2; }));
    writeBatch();
    for (QCoro::Task<void>& task : asked) runTask(std::move(task));
    backend.aeadOpenDelayMs = 0;
    EXPECT_EQ(fresh.reads().models().modelsReadOffLoop(), 2u);
    EXPECT_EQ(nodesIn(runTask(fresh.reads().loadProfileView(session))),
              nodesIn(repo->reads().buildProfileView(session)));
}

TEST_F(RepositorySessionTest, ALockDuringTheFillInDestroysTheKeysOnlyAfterItStops) {
    crypto::VaultSession session = master();
    fill(session, 120);
    VaultRepository fresh(vaultCrypto, VaultDao(*db), *db, wall.asFunction());
    runTask(fresh.reads().loadFirstView(session));
    backend.aeadOpenDelayMs = 3;
    QCoro::Task<void> fillIn = fresh.reads().refreshReadModel(session);
    ASSERT_TRUE(pollUntil([&] { return backend.aeadOpenRunning > 0; }));

    expectTheLockStopsTheJob(fresh, session, backend.aeadOpenRunning, backend.aeadOpenCalls, std::move(fillIn));
    backend.aeadOpenDelayMs = 0;
}

TEST_F(RepositorySessionTest, TheEntriesTheFillInReplacesAreFreedOffTheLoopAndGoneWhenALockReturns) {
    crypto::VaultSession session = master();
    const std::vector<std::string> ids = fill(session, 40);
    VaultRepository fresh(vaultCrypto, VaultDao(*db), *db, wall.asFunction());
    runTask(fresh.reads().loadFirstView(session));
    std::vector<std::weak_ptr<OpenedGrant>> unopened;
    for (const std::string& id : ids) unopened.push_back(fresh.reads().heldModel(session)->entry(id));

    // One worker, taken by a job that waits to be released once the fill-in's own job is
    // under way: whatever the fill-in leaves to the pool afterwards waits behind it.
    QThreadPool* pool = vaultPool();
    const int threads = pool->maxThreadCount();
    pool->setMaxThreadCount(1);
    crypto::ScopeExit restore([&] { pool->setMaxThreadCount(threads); });
    auto release = std::make_shared<QSemaphore>();
    crypto::ScopeExit unblock([&] { release->release(); });
    backend.aeadOpenDelayMs = 3;
    QCoro::Task<void> fillIn = fresh.reads().refreshReadModel(session);
    ASSERT_TRUE(pollUntil([&] { return backend.aeadOpenRunning > 0; }));
    pool->start([release] { release->tryAcquire(1, 10'000); });
    runTask(std::move(fillIn));
    backend.aeadOpenDelayMs = 0;

    // Replaced by the opened entries, but not freed on the loop.
    const OpenedGrant* opened = fresh.reads().heldModel(session)->find(ids.front());
    ASSERT_NE(opened, nullptr);
    EXPECT_TRUE(opened->readable());
    EXPECT_FALSE(unopened.front().expired());
    // The lock waits for the freeing: no key of them is left when it returns.
    fresh.reads().closeSession(session);
    for (const auto& entry : unopened) EXPECT_TRUE(entry.expired());
}

// What a closed session's model held goes back to the system: the workers that opened it
// allocate from heaps of their own, which otherwise kept it, and the process grew with
// every reload.
TEST_F(RepositorySessionTest, ClosingASessionHandsWhatItsModelHeldBackToTheSystem) {
    crypto::VaultSession session = master();
    fill(session, 10);
    runTask(repo->reads().loadProfileView(session));
    const std::uint64_t before = freedMemoryReturns().load();
    repo->reads().closeSession(session);
    // Once the loop has been quiet for a moment, with nothing left on the pool.
    EXPECT_TRUE(runLoopUntil([&] { return freedMemoryReturns().load() > before; }));
}

// The opening and the merge map over their nodes from a job on the pool: with a single
// worker (one core) that job gives its place to the map while it waits.
TEST_F(RepositorySessionTest, TheFirstViewItsFillInAndAMergeFinishOnASingleWorker) {
    crypto::VaultSession session = master();
    // More nodes than one task of the opening takes.
    const std::vector<std::string> ids = fill(session, 150);
    const std::size_t all = nodesIn(repo->reads().buildProfileView(session));
    PeerDevice peer(*db, vaultCrypto, wall() + 1000);
    const std::vector<crypto::NodeRecord> incoming = peerEdits(session, peer, {ids.begin(), ids.begin() + 20});
    QThreadPool* pool = vaultPool();
    const int threads = pool->maxThreadCount();
    pool->setMaxThreadCount(1);
    crypto::ScopeExit restore([&] { pool->setMaxThreadCount(threads); });
    // The first view's own pool too: on one core it has a single worker.
    QThreadPool* foreground = foregroundPool();
    const int foregroundThreads = foreground->maxThreadCount();
    foreground->setMaxThreadCount(1);
    crypto::ScopeExit restoreForeground([&] { foreground->setMaxThreadCount(foregroundThreads); });
    VaultRepository fresh(vaultCrypto, VaultDao(*db), *db, wall.asFunction());
    runTask(fresh.reads().loadFirstView(session), std::chrono::seconds(5));
    EXPECT_EQ(nodesIn(runTask(fresh.reads().loadProfileView(session), std::chrono::seconds(5))), all);
    EXPECT_EQ(runTask(fresh.merge().mergeNodesAsync(session, incoming, {}), std::chrono::seconds(5)).written, 20);
}

// The first rows after an unlock are all the user waits for: their grants open on the
// foreground pool, beside the loop, not on the vault's pool below it, where a busy machine
// (or the vault's own background work, held here) left them waiting for seconds.
TEST_F(RepositorySessionTest, TheFirstViewDoesNotWaitBehindTheVaultsWorkers) {
    crypto::VaultSession session = master();
    fill(session, 150);
    VaultRepository fresh(vaultCrypto, VaultDao(*db), *db, wall.asFunction());
    // Batches of a few rows: the reading job hands most of them to other workers.
    fresh.reads().models().setOpenBatchRows(5);
    HeldPool held;
    EXPECT_EQ(nodesIn(runTask(fresh.reads().loadFirstView(session), std::chrono::seconds(5))), 2U);
    held.release();
}

TEST_F(RepositorySessionTest, AReaderBeforeTheFillInSeesEveryNodeAndTheRepairDeletesNone) {
    crypto::VaultSession session = master();
    const std::vector<std::string> ids = fill(session, 20);
    const std::size_t all = nodesIn(repo->reads().buildProfileView(session));
    VaultRepository fresh(vaultCrypto, VaultDao(*db), *db, wall.asFunction());
    runTask(fresh.reads().loadFirstView(session));

    // The repair after a first load runs before the rest is opened: an unopened node is
    // not one the session's keys fail to open.
    EXPECT_EQ(fresh.repairs().purgeLocallyUnopenable(session), 0);
    for (const std::string& id : ids) EXPECT_TRUE(VaultDao(*db).readNode(id).has_value());
    EXPECT_EQ(nodesIn(fresh.reads().buildProfileView(session)), all);
}

// One transaction with the clock, committed on a worker: the loop thread never waits for
// the log pages of the rows to be written.
TEST_F(RepositorySessionTest, AMergeWritesOnceWithTheClockOffTheLoop) {
    crypto::VaultSession session = master();
    const std::vector<std::string> ids = fill(session, 30);
    PeerDevice peer(*db, vaultCrypto, wall() + 1000);
    const std::vector<crypto::NodeRecord> incoming = peerEdits(session, peer, ids);
    std::vector<std::thread::id> commits;
    sqlite3_commit_hook(db->connection().getHandle(), noteCommitThread, &commits);
    const VaultRepository::MergeResult merged = runTask(repo->merge().mergeNodesAsync(session, incoming, {}));
    sqlite3_commit_hook(db->connection().getHandle(), nullptr, nullptr);
    EXPECT_EQ(merged.written, 30);
    ASSERT_EQ(commits.size(), 1U);
    EXPECT_NE(commits.front(), std::this_thread::get_id());
    EXPECT_EQ(dao.readSetting(VaultRepository::kClockSetting), std::to_string(repo->currentClock()));
    EXPECT_GE(repo->currentClock(), peer.repo->currentClock());
    for (const std::string& id : ids) EXPECT_EQ(*dao.readNode(id), *peer.dao.readNode(id));
}

// The write holds the connection on a worker: a lock meanwhile waits for its commit, so
// that neither the keys nor the database go while it runs.
TEST_F(RepositorySessionTest, ALockDuringAMergesWriteWaitsForItsCommit) {
    crypto::VaultSession session = master();
    const std::vector<std::string> ids = fill(session, 10);
    PeerDevice peer(*db, vaultCrypto, wall() + 1000);
    const std::vector<crypto::NodeRecord> incoming = peerEdits(session, peer, ids);
    SlowCommit commit;
    sqlite3_commit_hook(db->connection().getHandle(), slowCommit, &commit);
    QCoro::Task<VaultRepository::MergeResult> merging = repo->merge().mergeNodesAsync(session, incoming, {});
    ASSERT_TRUE(runLoopUntil([&] { return commit.started.load(); }));
    repo->reads().closeSession(session);
    EXPECT_TRUE(commit.done);
    session.destroy();
    EXPECT_THROW(runTask(std::move(merging)), SessionClosed);
    sqlite3_commit_hook(db->connection().getHandle(), nullptr, nullptr);
}

TEST_F(RepositorySessionTest, AnEditSavedWhileAMergeComputesIsKept) {
    crypto::VaultSession session = master();
    const std::vector<std::string> ids = fill(session, 10);
    PeerDevice peer(*db, vaultCrypto, wall() + 1000);
    const std::vector<crypto::NodeRecord> incoming = peerEdits(session, peer, ids);
    runTask(repo->reads().refreshReadModel(session));

    // The merge has read the rows and goes to the worker pool when the person saves an
    // edit of one of the nodes it merges: a second field.
    std::optional<OpenNode> local =
        repo->reads().openChild({ids[0], "", NodeType::secret, "", std::nullopt, 0}, session);
    ASSERT_TRUE(local.has_value());
    bool saved = false;
    int writesPlanned = 0;
    repo->merge().setLoopStepObserver([&](VaultMerge::LoopStep step, bool begins) {
        if (step == VaultMerge::LoopStep::apply && begins) ++writesPlanned;
        if (step != VaultMerge::LoopStep::prepare || begins || saved) return;
        saved = true;
        std::vector<domain::SecretField> fields = local->fields();
        fields.push_back(field("b", "password", "saved meanwhile"));
        repo->treeWriter().updateNode(fields, *local).key.destroy();
    });
    const VaultRepository::MergeResult merged = runTask(repo->merge().mergeNodesAsync(session, incoming, {}));
    repo->merge().setLoopStepObserver(nullptr);
    EXPECT_TRUE(saved);
    EXPECT_EQ(merged.written, 10);
    // What was worked out from the rows before the edit is dropped as soon as it is back
    // from the pool, before any write is planned from it.
    EXPECT_EQ(writesPlanned, 1);

    // Both edits stand: the peer's value of the first field and the edit saved here.
    const crypto::NodePayload payload = stored(*local);
    ASSERT_EQ(payload.fields.size(), 2U);
    EXPECT_EQ(payload.fields[0]["v"], "peer " + ids[0]);
    EXPECT_EQ(payload.fields[1]["v"], "saved meanwhile");
    local->key.destroy();
}

// The merge's write runs on a worker only if nothing was written since the merge read: an
// edit saved after the merge worked out its rows, before the worker took the connection,
// makes it merge again from the rows as they now stand.
TEST_F(RepositorySessionTest, AnEditSavedBeforeTheMergesWriteStartsIsKept) {
    crypto::VaultSession session = master();
    const std::vector<std::string> ids = fill(session, 10);
    PeerDevice peer(*db, vaultCrypto, wall() + 1000);
    const std::vector<crypto::NodeRecord> incoming = peerEdits(session, peer, ids);
    runTask(repo->reads().refreshReadModel(session));

    bool saved = false;
    repo->merge().setLoopStepObserver([&](VaultMerge::LoopStep step, bool begins) {
        if (step != VaultMerge::LoopStep::apply || begins || saved) return;
        saved = true;
        std::optional<OpenNode> local =
            repo->reads().openChild({ids[0], "", NodeType::secret, "", std::nullopt, 0}, session);
        ASSERT_TRUE(local.has_value());
        std::vector<domain::SecretField> fields = local->fields();
        fields.push_back(field("b", "password", "saved meanwhile"));
        repo->treeWriter().updateNode(fields, *local).key.destroy();
        local->key.destroy();
    });
    EXPECT_EQ(runTask(repo->merge().mergeNodesAsync(session, incoming, {})).written, 10);
    repo->merge().setLoopStepObserver(nullptr);
    EXPECT_TRUE(saved);

    std::optional<OpenNode> merged =
        repo->reads().openChild({ids[0], "", NodeType::secret, "", std::nullopt, 0}, session);
    ASSERT_TRUE(merged.has_value());
    const crypto::NodePayload payload = stored(*merged);
    ASSERT_EQ(payload.fields.size(), 2U);
    EXPECT_EQ(payload.fields[0]["v"], "peer " + ids[0]);
    EXPECT_EQ(payload.fields[1]["v"], "saved meanwhile");
    merged->key.destroy();
}

// The merge hands the rows it wrote to the session's read model: the reload after it and a
// read of one node show the merged content, and nothing is opened again for them.
TEST_F(RepositorySessionTest, AMergeKeepsTheReadModelCurrentSoTheReloadOpensNothing) {
    crypto::VaultSession session = master();
    const std::vector<std::string> ids = fill(session, 20);
    runTask(repo->reads().refreshReadModel(session));
    PeerDevice peer(*db, vaultCrypto, wall() + 1000);
    const std::vector<crypto::NodeRecord> incoming = peerEdits(session, peer, ids);
    EXPECT_EQ(runTask(repo->merge().mergeNodesAsync(session, incoming, {})).written, 20);

    const int opens = backend.aeadOpenCalls;
    const int x25519 = backend.x25519Calls;
    const ProfileView view = runTask(repo->reads().loadProfileView(session));
    std::optional<OpenNode> one = repo->reads().openChild({ids[2], "", NodeType::secret, "", std::nullopt, 0}, session);
    EXPECT_EQ(backend.aeadOpenCalls, opens);
    EXPECT_EQ(backend.x25519Calls, x25519);
    for (const std::string& id : ids) {
        EXPECT_EQ(*dao.readNode(id), *peer.dao.readNode(id));
        ASSERT_NE(view.find(id), nullptr);
        EXPECT_EQ(view.find(id)->fields().front().value(), "peer " + id);
    }
    ASSERT_TRUE(one.has_value());
    EXPECT_EQ(one->fields().front().value(), "peer " + ids[2]);
    one->key.destroy();
}

// A read model behind the database (grants written again since it read them): the merge
// opens those grants on the worker pool, never on the loop, and what it writes reads back.
TEST_F(RepositorySessionTest, AMergeOpensTheGrantsItsModelDoesNotHoldOffTheLoop) {
    crypto::VaultSession session = master();
    const std::vector<std::string> ids = fill(session, 12);
    runTask(repo->reads().refreshReadModel(session));
    for (std::size_t i = 0; i < 4; ++i) {
        std::optional<OpenNode> node =
            repo->reads().openChild({ids[i], "", NodeType::secret, "", std::nullopt, 0}, session);
        ASSERT_TRUE(node.has_value());
        grant(session, *node, metaOf(session, ids[i]));
        node->key.destroy();
    }
    PeerDevice peer(*db, vaultCrypto, wall() + 1000);
    const std::vector<crypto::NodeRecord> incoming = peerEdits(session, peer, ids);

    const int onLoop = backend.x25519OnLoop;
    const int calls = backend.x25519Calls;
    EXPECT_EQ(runTask(repo->merge().mergeNodesAsync(session, incoming, {})).written, 12);
    EXPECT_EQ(backend.x25519OnLoop, onLoop);
    EXPECT_GE(backend.x25519Calls - calls, 4);
    const ProfileView view = repo->reads().buildProfileView(session);
    for (const std::string& id : ids) {
        ASSERT_NE(view.find(id), nullptr);
        EXPECT_EQ(view.find(id)->fields().front().value(), "peer " + id);
    }
}

TEST_F(RepositorySessionTest, ALockDuringAMergeDestroysTheKeysOnlyAfterItStopsAndWritesNothing) {
    crypto::VaultSession session = master();
    const std::vector<std::string> ids = fill(session, 40);
    runTask(repo->reads().refreshReadModel(session));
    // Grants written again: the merge opens them on the pool, where the lock catches it.
    for (const std::string& id : ids) {
        std::optional<OpenNode> node =
            repo->reads().openChild({id, "", NodeType::secret, "", std::nullopt, 0}, session);
        ASSERT_TRUE(node.has_value());
        grant(session, *node, metaOf(session, id));
        node->key.destroy();
    }
    PeerDevice peer(*db, vaultCrypto, wall() + 1000);
    const std::vector<crypto::NodeRecord> incoming = peerEdits(session, peer, ids);
    std::vector<crypto::NodeRecord> before;
    for (const std::string& id : ids) before.push_back(*dao.readNode(id));

    backend.x25519DelayMs = 5;
    QCoro::Task<VaultRepository::MergeResult> merging = repo->merge().mergeNodesAsync(session, incoming, {});
    // The loop runs (the merge reads in a turn of its own) until the pool is at work.
    pumpUntilRunning(backend.x25519Running);
    ASSERT_GT(backend.x25519Running.load(), 0);

    expectTheLockStopsTheJob(*repo, session, backend.x25519Running, backend.x25519Calls, std::move(merging));
    backend.x25519DelayMs = 0;
    for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(*dao.readNode(ids[i]), before[i]);
}

}  // namespace
}  // namespace ostrel::test
