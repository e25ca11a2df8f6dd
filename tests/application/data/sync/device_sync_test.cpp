/*
 * Checks how two copies of a vault come to agree: what the sync root and manifest cover, which
 * incoming rows apply() takes, refuses or reports as conflicts, how deletions travel, and how a
 * large snapshot is split. The fixture's own device is reached through dao, db and sync;
 * makePeer() sets up a second one behind peer, peerSync and peerSecret. Snapshots are often passed
 * through toBytes() and fromBytes(), so the serialised form is tested along with the merge.
 * Agreement is then judged by comparing roots, or by looking at the rows themselves.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <sqlite3.h>

#include "application/data/repositories/vault_state_error.h"
#include "application/data/sync/sync_refused.h"
#include "crypto/primitives/crypto_errors.h"
#include "tests/application/data/sync/sync_fixture.h"

namespace ostrel::test {
namespace {

using crypto::GrantKind;
using crypto::GrantRecord;
using crypto::NodeRecord;
using crypto::NodeType;

// Sorted by id so that two databases can be compared whatever order their rows come back in.
std::vector<NodeRecord> sortedNodes(VaultDao& dao) {
    std::vector<NodeRecord> nodes = dao.readAllNodes();
    std::sort(nodes.begin(), nodes.end(), [](const NodeRecord& a, const NodeRecord& b) { return a.id < b.id; });
    return nodes;
}

bool hasGrantsOf(VaultDao& dao, const std::string& credentialId) {
    return !dao.readGrantsFor(credentialId).empty();
}

class DeviceSyncTest : public TwoDeviceTest {};

TEST_F(DeviceSyncTest, RootFollowsWhatItCoversAndIsCached) {
    const std::int64_t before = sync.syncRoot();
    EXPECT_EQ(sync.syncRoot(), before);

    // A grant's sealed meta alone leaves the root; its stamp changes it.
    GrantRecord grant = dao.readAllGrants().front();
    grant.sealedMeta.push_back(1);
    // The row on disk differs now, yet the root does not. Two devices comparing roots would miss
    // this change, so a writer that wants new meta to be noticed has to move updatedAt with it.
    dao.writeGrant(grant);
    EXPECT_EQ(sync.syncRoot(), before);
    grant.updatedAt += 1;
    dao.writeGrant(grant);
    const std::int64_t stamped = sync.syncRoot();
    EXPECT_NE(stamped, before);

    // An empty membership row adds nothing; any text does.
    dao.writeSetting(DeviceSync::kMembershipSetting, "");
    EXPECT_EQ(sync.syncRoot(), stamped);
    dao.writeSetting(DeviceSync::kMembershipSetting, "e30=");
    EXPECT_NE(sync.syncRoot(), stamped);

    // Unchanged tables cost no reads: the cache holds until the change counter moves.
    const std::int64_t changes = db->changeCount();
    sync.syncRoot();
    sync.fullManifest();
    EXPECT_EQ(db->changeCount(), changes);
}

// The manifest and root kept up to date row by row match what a fresh read of every row
// gives, after each kind of write any layer makes.
TEST_F(DeviceSyncTest, RowByRowUpkeepMatchesAFreshBuild) {
    // A manifest kept up to date over many writes may list its entries in another order than one
    // built in a single pass, so only the content is compared.
    const auto sorted = [](const SyncManifest& m) {
        auto entries = m.entries();
        std::sort(entries.begin(), entries.end());
        return entries;
    };
    // Asks the long-lived sync first, which makes it catch up with the last write, then builds a
    // second DeviceSync over the same database with nothing cached. Root, entries and bucket
    // hashes must all agree. The bucket hashes are compared unsorted, so their order counts too.
    const auto matchesFresh = [&](const std::string& step) {
        const std::int64_t root = sync.syncRoot();
        DeviceSync fresh(*db, VaultDao(*db), hardwareSecret);
        EXPECT_EQ(root, fresh.syncRoot()) << step;
        EXPECT_EQ(sorted(sync.fullManifest()), sorted(fresh.fullManifest())) << step;
        EXPECT_EQ(sync.fullManifest().bucketHashes(), fresh.fullManifest().bucketHashes()) << step;
    };
    DeletionLog deletions(*db);
    GrantRecord grant = dao.readAllGrants().front();
    const crypto::UnlockMethod method = dao.readMethods().front();
    // The steps run in this order on one database and lean on each other: n-1 must be deleted
    // before its deletion can be forgotten, the grant must go before it can come back, and the
    // wipe comes last because it leaves nothing to work on.
    const std::vector<std::pair<std::string, std::function<void()>>> steps{
        {"node added", [&] { dao.writeNode(NodeRecord{"n-1", {1, 2}}); }},
        {"node changed", [&] { dao.writeNode(NodeRecord{"n-1", {3}}); }},
        {"node deleted", [&] { dao.deleteNode("n-1"); }},
        {"deletion forgotten", [&] { deletions.forget(DeletionRecord::kNode, {"n-1"}); }},
        {"peer deletion", [&] { deletions.add(DeletionRecord{.kind = DeletionRecord::kNode, .id = "far", .at = 5}); }},
        {"grant stamped", [&] {
             // The grant is captured by reference, so the raised stamp stays for the later steps
             // that write it back or copy it.
             grant.updatedAt += 1;
             dao.writeGrant(grant);
         }},
        {"grant deleted", [&] { dao.deleteGrant(grant.credentialId, grant.nodeId); }},
        {"grant back", [&] { dao.writeGrant(grant); }},
        {"history", [&] { dao.writeHistory(HistoryRecord{"h-1", {9}}); }},
        {"membership", [&] { dao.writeSetting(DeviceSync::kMembershipSetting, "e30="); }},
        {"method made device-local", [&] { dao.writeSetting(DeviceSync::kBiometricSetting, method.id); }},
        {"authority key", [&] {
             crypto::VaultHeader header = *dao.readHeader();
             header.authorityPublicKey = Bytes(32, 4);
             dao.writeHeader(header);
         }},
        {"rows written in a transaction that fails", [&] {
             // The node is written and then rolled back. An upkeep that took the row over at the
             // write and not at the commit would go on listing n-2 with no row behind it.
             EXPECT_ANY_THROW(db->transaction([&] {
                 dao.writeNode(NodeRecord{"n-2", {7}});
                 throw std::runtime_error("rolled back");
             }));
         }},
        // A peer's whole vault applied at once: the upkeep reads the grants by key and the
        // history in one pass.
        {"many grants and history rows in one transaction", [&] {
             // 300 grants are added and bulk-7 is taken out again before the commit, which leaves
             // 299 of them; the original grant goes as well. The upkeep must end at the final
             // state of each key, not at its first write. History bytes repeat from row 256 on,
             // where the cast wraps to 0, but the ids stay distinct.
             db->transaction([&] {
                 for (int i = 0; i < 300; ++i) {
                     GrantRecord more = grant;
                     more.nodeId = "bulk-" + std::to_string(i);
                     dao.writeGrant(more);
                     dao.writeHistory(HistoryRecord{"bulk-h-" + std::to_string(i), {static_cast<std::uint8_t>(i)}});
                 }
                 dao.deleteGrant(grant.credentialId, "bulk-7");
                 dao.deleteGrant(grant.credentialId, grant.nodeId);
             });
         }},
        // Taken from the rows as written, not read back.
        {"a peer's rows applied", [&] {
             VaultSnapshot peerRows;
             peerRows.header = *dao.readHeader();
             // n-2 is the id rolled back earlier, so it arrives here as a row the database does
             // not hold.
             peerRows.nodes = {NodeRecord{"p-1", {5, 6}}, NodeRecord{"p-2", {7}}, NodeRecord{"n-2", {8}}};
             GrantRecord onNew = grant;
             onNew.nodeId = "p-1";
             // This key was deleted one step earlier, so a grant arrives for a row that is already
             // gone, stamped 3 higher than before.
             GrantRecord restamped = grant;
             restamped.updatedAt += 3;
             peerRows.grants = {onNew, restamped};
             sync.apply(peerRows);
         }},
        {"wipe", [&] { db->wipe(); }},
    };
    matchesFresh("start");
    for (const auto& [step, write] : steps) {
        // A manifest handed to a worker before the write stays as it was.
        const std::shared_ptr<const SyncManifest> held = sync.sharedManifest();
        // The entries are copied out before the write because the held manifest is compared with
        // its own earlier content. Upkeep that edited a shared manifest in place would show up
        // here.
        const auto before = sorted(*held);
        write();
        EXPECT_EQ(sorted(*held), before) << step;
        matchesFresh(step);
    }
}

TEST_F(DeviceSyncTest, EmptyDatabaseTakesEverythingAndOwnDiffChangesNothing) {
    VaultSnapshot whole = sync.exportAll();
    ASSERT_TRUE(whole.secret);
    EXPECT_EQ(Bytes(whole.secret->bytes().begin(), whole.secret->bytes().end()), *hardwareSecret.stored());

    TempDir emptyDir;
    auto empty = OstrelDatabase::open(emptyDir.path());
    crypto::test::FakeHardwareSecret emptySecret(Bytes(32, 0));
    DeviceSync fresh(*empty, VaultDao(*empty), emptySecret);
    // Background sync never hands over a secret nor creates a vault.
    EXPECT_THROW(fresh.apply(VaultSnapshot::fromBytes(whole.toBytes())), SyncRefused);
    EXPECT_FALSE(VaultDao(*empty).vaultExists());

    // The same bytes that were just refused go through in pairing mode, which may store the secret
    // and create the vault. Nothing was there before, so no row can conflict.
    const SyncApplyResult result =
        fresh.apply(VaultSnapshot::fromBytes(whole.toBytes()), DeviceSync::Mode::pairing);
    EXPECT_TRUE(result.conflictingNodes.empty());
    EXPECT_TRUE(result.conflictingGrants.empty());
    EXPECT_EQ(emptySecret.stored(), hardwareSecret.stored());
    EXPECT_EQ(fresh.syncRoot(), sync.syncRoot());
    VaultDao emptyDao(*empty);
    EXPECT_EQ(sortedNodes(emptyDao), sortedNodes(dao));
    EXPECT_EQ(emptyDao.readMethods().size(), dao.readMethods().size());

    const std::int64_t changes = db->changeCount();
    // An empty manifest says that the other side holds nothing, so the diff offers all that a diff
    // may carry. Getting its own rows back must neither raise a conflict nor move the root.
    const SyncApplyResult again = sync.apply(sync.exportDiff(SyncManifest{}));
    EXPECT_TRUE(again.conflictingNodes.empty());
    EXPECT_TRUE(again.conflictingGrants.empty());
    EXPECT_EQ(sync.syncRoot(), fresh.syncRoot());
    (void)changes;
}

TEST_F(DeviceSyncTest, ApplyClassifiesMethodsAndGrants) {
    makePeer();
    crypto::UnlockMethod method = dao.readMethods().front();
    GrantRecord grant = dao.readAllGrants().front();

    // Each case puts its change into a snapshot holding only the header and states the outcome. A
    // replaced method or grant is recognised by its stored updatedAt, superseded by the setting
    // left on the peer, and a conflict by the result of apply().
    struct Case {
        const char* name;
        std::function<void(VaultSnapshot&)> change;
        bool methodReplaced;
        bool superseded;
        bool grantConflict;
        bool grantReplaced;
    };
    const std::vector<Case> cases = {
        {"equal method stamp", [&](VaultSnapshot& s) { s.methods = {method}; }, false, false, false, false},
        {"newer method", [&](VaultSnapshot& s) {
             // One step newer is enough to win: the peer takes the method over and also leaves the
             // superseded setting behind, which an equal stamp does not do.
             crypto::UnlockMethod m = method.copyWith(method.updatedAt + 1);
             m.wrappedPayload.push_back(9);
             s.methods = {m};
         }, true, true, false, false},
        {"same grant bytes, older", [&](VaultSnapshot& s) {
             GrantRecord g = grant;
             g.updatedAt -= 1;
             s.grants = {g};
         }, false, false, false, false},
        {"same grant bytes, newer", [&](VaultSnapshot& s) {
             GrantRecord g = grant;
             // Equal content with a later stamp is no conflict, but the stored row still takes the
             // stamp, so both sides end with the same one.
             g.updatedAt += 5;
             s.grants = {g};
         }, false, false, false, true},
        {"other sealed meta, older", [&](VaultSnapshot& s) {
             GrantRecord g = grant;
             // Here the content differs and the incoming stamp is older: the peer keeps its own
             // row, and the grant is reported as conflicting instead of being dropped silently.
             g.sealedMeta.push_back(1);
             g.updatedAt -= 1;
             s.grants = {g};
         }, false, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case needs an untouched peer. The superseded setting written by the newer method
        // would otherwise still be there and fail the cases after it.
        makePeer();
        VaultSnapshot s;
        s.header = *dao.readHeader();
        c.change(s);
        const SyncApplyResult result = peerSync->apply(VaultSnapshot::fromBytes(s.toBytes()));
        const auto methods = peer->dao.readMethods();
        const auto stored = std::find_if(methods.begin(), methods.end(),
                                         [&](const crypto::UnlockMethod& m) { return m.id == method.id; });
        ASSERT_NE(stored, methods.end());
        EXPECT_EQ(stored->updatedAt != method.updatedAt, c.methodReplaced);
        EXPECT_EQ(peer->dao.readSetting(DeviceSync::kSupersededSetting).has_value(), c.superseded);
        EXPECT_EQ(result.conflictingGrants.size(), c.grantConflict ? 1u : 0u);
        EXPECT_EQ(peer->dao.readGrant(grant.credentialId, grant.nodeId)->updatedAt != grant.updatedAt,
                  c.grantReplaced);
    }
}

TEST_F(DeviceSyncTest, APeersRowsCommitWithoutWaitingForTheDiskAndAPairingCopyWaits) {
    makePeer();
    // The level each commit takes, read inside the transaction (the membership merges there).
    std::vector<int> levels;
    // The merge function is called inside the apply transaction, which makes it the place to see
    // the level in force there. It notes the level and then hands over to the normal merge, so the
    // outcome is unchanged.
    DeviceSync device(*peer->db, VaultDao(*peer->db), peerSecret,
                      [&](const std::optional<Bytes>& local, const Bytes& incoming, const std::optional<Bytes>& key,
                          std::int64_t now) {
                          levels.push_back(peer->db->connection().execAndGet("PRAGMA synchronous").getInt());
                          return DeviceSync::keepFirstMembership(local, incoming, key, now);
                      });
    VaultSnapshot s;
    s.header = *dao.readHeader();
    s.membership = toBytes("{}");
    // Sync goes first on purpose: the pairing copy after it then also shows that the lowered level
    // did not stick to the connection.
    device.apply(s, DeviceSync::Mode::sync);
    device.apply(s, DeviceSync::Mode::pairing);
    // NORMAL: the log written, not synced; FULL, the connection's own, after.
    EXPECT_EQ(levels, (std::vector<int>{1, 2}));
    EXPECT_EQ(peer->db->connection().execAndGet("PRAGMA synchronous").getInt(), 2);
}

TEST_F(DeviceSyncTest, DeviceLocalMethodIsNeverExported) {
    const std::string local = dao.readMethods().front().id;
    // Builds a new diff at each call, so the ids follow the settings as they stand at that moment.
    const auto exportedIds = [&] {
        std::vector<std::string> ids;
        for (const auto& m : sync.exportDiff(SyncManifest{}).methods) ids.push_back(m.id);
        return ids;
    };
    EXPECT_NE(std::find(exportedIds().begin(), exportedIds().end(), local), exportedIds().end());
    dao.writeSetting(DeviceSync::kBiometricSetting, local);
    const auto ids = exportedIds();
    EXPECT_EQ(std::find(ids.begin(), ids.end(), local), ids.end());
}

TEST_F(DeviceSyncTest, RefusesWhatSyncNeverChangesAndWritesNothing) {
    makePeer();
    // Starts from a full diff that is acceptable as it is, adds one harmless new node and then
    // spoils a single thing. The node is the probe: if any part of a refused snapshot were
    // written, it would be there afterwards. The peer's root, header, identities and secret are
    // read beforehand and must be unchanged.
    const auto refused = [&](const std::function<void(VaultSnapshot&)>& change) {
        VaultSnapshot s = sync.exportDiff(SyncManifest{});
        s.nodes.push_back(NodeRecord{"fresh-node", {1, 2, 3}});
        change(s);
        const std::int64_t root = peerSync->syncRoot();
        const auto header = peer->dao.readHeader();
        const auto identities = peer->dao.readIdentities();
        const Bytes secret = *peerSecret.stored();
        EXPECT_THROW(peerSync->apply(VaultSnapshot::fromBytes(s.toBytes())), SyncRefused);
        EXPECT_EQ(peerSync->syncRoot(), root);
        EXPECT_FALSE(peer->dao.readNode("fresh-node"));
        EXPECT_EQ(peer->dao.readHeader(), header);
        EXPECT_EQ(peer->dao.readIdentities(), identities);
        EXPECT_EQ(*peerSecret.stored(), secret);
    };
    refused([](VaultSnapshot& s) { s.secret = crypto::SecureBytes::copyOf(Bytes(32, 0xEE)); });
    // Flipping one bit or adding one iteration is enough: these header fields have to match
    // exactly, not just roughly.
    refused([](VaultSnapshot& s) { s.header.salt[0] ^= 1; });
    refused([](VaultSnapshot& s) { s.header.kdf.iterations += 1; });
    refused([](VaultSnapshot& s) { s.header.vaultId = "ffffffffffffffffffffffffffffffff"; });
    refused([](VaultSnapshot& s) { s.header.authorityPublicKey = Bytes(32, 0x42); });
    // The identity keeps its id and only its key differs, so this is a known identity with another
    // key, not a new one. front() needs the diff to carry at least one identity.
    refused([](VaultSnapshot& s) { s.identities.front().publicKey[0] ^= 1; });

    // A header without the authority key leaves the stored one in place.
    VaultSnapshot s = sync.exportDiff(SyncManifest{});
    // Without a key in the exported header the reset below would change nothing and the check
    // would pass for no reason.
    ASSERT_TRUE(s.header.authorityPublicKey);
    s.header.authorityPublicKey.reset();
    peerSync->apply(VaultSnapshot::fromBytes(s.toBytes()));
    EXPECT_EQ(peer->dao.readHeader()->authorityPublicKey, dao.readHeader()->authorityPublicKey);
}

TEST_F(DeviceSyncTest, MalformedMembershipRollsEverythingBack) {
    makePeer();
    VaultSnapshot s;
    s.header = *dao.readHeader();
    s.nodes = {NodeRecord{"fresh-node", {1}}};
    // The node in the same snapshot is fine, so its absence afterwards shows that rows and
    // membership stand or fall together. The second attempt changes only the membership, which
    // pins the failure on it and shows that peerSync still works after a rollback.
    s.membership = toBytes("not json");
    EXPECT_ANY_THROW(peerSync->apply(VaultSnapshot::fromBytes(s.toBytes())));
    EXPECT_FALSE(peer->dao.readNode("fresh-node"));
    s.membership = toBytes("{}");
    peerSync->apply(VaultSnapshot::fromBytes(s.toBytes()));
    EXPECT_TRUE(peer->dao.readNode("fresh-node"));
    // The setting keeps an encoded text and not the raw bytes: {} went in and e30= is stored.
    EXPECT_EQ(peer->dao.readSetting(DeviceSync::kMembershipSetting), "e30=");
}

TEST_F(DeviceSyncTest, DeletionsTravelAndNeverComeBack) {
    crypto::VaultSession session = master();
    OpenNode root = rootOf(session);
    const Profile keeper = makeProfile(session, "Keeper", "keeper-code-1");
    const Profile leaver = makeProfile(session, "Leaver", "leaver-code-2");
    OpenNode item = repo->treeWriter().createChild("Item", root, session, NodeType::secret);
    OpenNode shared = repo->treeWriter().createChild("Shared", root, session, NodeType::secret);
    repo->treeWriter().shareNodes({shared.id}, session, leaver.id);
    makePeer();
    // Both sides must agree before anything is deleted, so that the peer really holds the rows
    // that are to disappear.
    exchange(session);
    ASSERT_EQ(sync.syncRoot(), peerSync->syncRoot());

    // On this device: a code removed, a profile removed, an item deleted for good.
    const std::string keeperMethod = dao.readMethodsFor(keeper.id).front().id;
    repo->credentials().deleteCredentialRow(keeperMethod);
    repo->profileAccess().removeProfile(leaver.id, session);
    repo->archive().archiveSingle(item.id, session);
    repo->archive().permanentlyDeleteArchived(session, item.id);
    ASSERT_FALSE(dao.readNode(item.id));

    // Keeper loses only the unlock method, so just its methods are checked; Leaver must be gone as
    // an identity and as a holder of grants.
    const auto nothingCameBack = [&](VaultDao& d) {
        EXPECT_TRUE(d.readMethodsFor(keeper.id).empty());
        const auto identities = d.readIdentities();
        EXPECT_TRUE(std::none_of(identities.begin(), identities.end(),
                                 [&](const crypto::Identity& i) { return i.id == leaver.id; }));
        EXPECT_FALSE(hasGrantsOf(d, leaver.id));
        EXPECT_FALSE(d.readNode(item.id));
    };
    // The other device speaks first, still holding all three rows.
    deliver(*peerSync, sync, *repo, session, sync.fullManifest());
    nothingCameBack(dao);
    // Twice: the second round must not bring anything back either.
    for (int round = 0; round < 2; ++round) {
        exchange(session);
        for (VaultDao* d : {&dao, &peer->dao}) nothingCameBack(*d);
    }
    EXPECT_EQ(sync.syncRoot(), peerSync->syncRoot());
    // The removed code opens nothing on the other device either.
    crypto::UnlockOutcome outcome = runTask(peer->repo->unlock(crypto::PasswordSecret{"keeper-code-1"}));
    EXPECT_TRUE(std::holds_alternative<crypto::UnlockFailure>(outcome));

    for (OpenNode* n : {&root, &item, &shared}) n->key.destroy();
}

// A peer's deletion records count only for rows this device holds, and one diff is looked
// at for no more than its bound; records of rows the other side never held keep nobody's
// root apart.
TEST_F(DeviceSyncTest, DeletionRecordsCountOnlyForRowsHeldAndOneDiffIsBounded) {
    makePeer();
    // Pads the number with the letter a to 32 characters: 7 becomes 31 letters and a 7. Different
    // numbers give different ids, because the padding contains no digit.
    const auto hexId = [](std::size_t i) {
        std::string id = std::to_string(i);
        return std::string(32 - id.size(), 'a') + id;
    };
    // Rows only the peer holds (as a synced vault would), beyond one diff's bound.
    const std::size_t held = DeviceSync::kMaxDeletionsPerDiff + 10;
    std::vector<NodeRecord> rows;
    for (std::size_t i = 0; i < held; ++i) rows.push_back(NodeRecord{hexId(i), {1, 2, 3}});
    peer->db->transaction([&] { peer->dao.writeNodes(rows); });
    const std::size_t logBefore = DeletionLog(*peer->db).readAll().size();

    VaultSnapshot made;
    made.header = *dao.readHeader();
    for (std::size_t i = 0; i < 100'000; ++i) {
        // Numbering starts at held, just past the last row the peer has, so none of these 100,000
        // ids matches a row and the log must not grow at all.
        made.deleted.push_back(DeletionRecord{.kind = DeletionRecord::kNode, .id = hexId(held + i), .at = 5});
    }
    peerSync->apply(VaultSnapshot::fromBytes(made.toBytes()));
    EXPECT_EQ(DeletionLog(*peer->db).readAll().size(), logBefore);

    VaultSnapshot real;
    real.header = made.header;
    for (const NodeRecord& row : rows) {
        real.deleted.push_back(DeletionRecord{.kind = DeletionRecord::kNode, .id = row.id, .at = 5});
    }
    peerSync->apply(VaultSnapshot::fromBytes(real.toBytes()));
    // The first pass stops at the bound, and the last row, held - 1, survives it. Sending the same
    // snapshot again finishes the other ten, which works only if records for rows already gone do
    // not use up the bound a second time.
    EXPECT_EQ(DeletionLog(*peer->db).readAll().size(), logBefore + DeviceSync::kMaxDeletionsPerDiff);
    EXPECT_TRUE(peer->dao.readNode(hexId(held - 1)));
    peerSync->apply(VaultSnapshot::fromBytes(real.toBytes()));
    EXPECT_EQ(DeletionLog(*peer->db).readAll().size(), logBefore + held);
    EXPECT_FALSE(peer->dao.readNode(hexId(held - 1)));

    // A row made and deleted here before any sync: the peer never held it, and the two
    // still agree.
    crypto::VaultSession session = master();
    exchange(session);
    session.destroy();
    ASSERT_EQ(sync.syncRoot(), peerSync->syncRoot());
    dao.writeNode(NodeRecord{hexId(999'999), {4}});
    dao.deleteNode(hexId(999'999));
    EXPECT_EQ(sync.syncRoot(), peerSync->syncRoot());
}

TEST_F(DeviceSyncTest, AWipeLeavesNoDeletionRecord) {
    // Records left after a wipe would read like deletions of single rows, and those travel to
    // other devices.
    repo->wipe();
    EXPECT_TRUE(DeletionLog(*db).readAll().empty());
}

TEST_F(DeviceSyncTest, BatchesStayBelowTheirBoundAndApplyInOrder) {
    VaultSnapshot whole = sync.exportAll();
    for (int i = 0; i < 40; ++i) whole.nodes.push_back(NodeRecord{"big-" + std::to_string(i), Bytes(100'000, 7)});
    // Measured before the call below, which moves the snapshot away.
    const std::size_t total = whole.toBytes().size();
    // 40 nodes of 100,000 bytes are 4,000,000 bytes of payload. Ten in one part would already
    // reach the bound before their ids are counted, so a part holds nine at most and at least five
    // parts come out.
    std::vector<VaultSnapshot> parts = DeviceSync::batches(std::move(whole), 1'000'000);
    ASSERT_GT(parts.size(), 3u);
    std::size_t nodes = 0;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        EXPECT_LT(parts[i].toBytes().size(), 1'000'000u);
        // more is set on each part but the last, which is how a receiver can tell that the
        // snapshot is complete. The secret travels once, in the first part.
        EXPECT_EQ(parts[i].more, i + 1 < parts.size());
        EXPECT_EQ(parts[i].secret.has_value(), i == 0);
        nodes += parts[i].nodes.size();
    }
    EXPECT_EQ(nodes, dao.readAllNodes().size() + 40);
    EXPECT_GT(total, 4'000'000u);
}

// A whole vault's diff read off the loop hands its first batch on while the grants after it
// are still being read: reading every grant before the first batch held it back by a few
// tens of milliseconds. The batches still carry every grant, in the order written.
TEST_F(DeviceSyncTest, PlannedRowsLeaveInBatchesWhileTheGrantsAreStillRead) {
    const GrantRecord grant = dao.readAllGrants().front();
    // 400 grants with 1000 bytes of meta are 400,000 bytes, over six times the 65,536 byte batch
    // size used below, so the grants alone fill several batches.
    db->transaction([&] {
        for (int i = 0; i < 400; ++i) {
            GrantRecord more = grant;
            more.nodeId = "many-" + std::to_string(i);
            more.sealedMeta = Bytes(1000, static_cast<std::uint8_t>(i));
            dao.writeGrant(more);
        }
    });
    std::vector<std::string> written;
    for (const GrantRecord& g : dao.readAllGrants()) written.push_back(g.nodeId);
    const std::shared_ptr<ReadConnection> reader = sync.reader();
    ASSERT_NE(reader, nullptr);
    // The plan is made through sync, while the rows are read later on the reader's own connection.
    // The plan is moved into that read and cannot be used again.
    DeviceSync::PlannedDiff plan = sync.planDiff(SyncManifest{});
    ASSERT_TRUE(plan.anyGrant);
    std::vector<std::string> sent;
    std::vector<bool> readingGrants;
    reader->read([&](SQLite::Database& connection) {
        DeviceSync::readPlannedInBatches(std::move(plan), connection, 64 * 1024, [&](VaultSnapshot batch) {
            // A statement over the grants still steps on the connection.
            bool stepping = false;
            // Walks every prepared statement on the connection. SQLite calls a statement busy once
            // it has been stepped and has neither run to its end nor been reset. The grants query
            // is recognised by its text, so rewording FROM grants in that query would break this
            // test.
            for (sqlite3_stmt* s = sqlite3_next_stmt(connection.getHandle(), nullptr); s != nullptr;
                 s = sqlite3_next_stmt(connection.getHandle(), s)) {
                stepping = stepping || (sqlite3_stmt_busy(s) != 0 &&
                                        std::string_view(sqlite3_sql(s)).find("FROM grants") != std::string_view::npos);
            }
            readingGrants.push_back(stepping);
            for (const GrantRecord& g : batch.grants) sent.push_back(g.nodeId);
        });
    });
    ASSERT_GT(readingGrants.size(), 4u);
    // The first batch leaves while the grants cursor is still open, and the last one only after it
    // has finished, when no further grant can follow.
    EXPECT_TRUE(readingGrants.front());
    EXPECT_FALSE(readingGrants.back());
    EXPECT_EQ(sent, written);
}

}  // namespace
}  // namespace ostrel::test
