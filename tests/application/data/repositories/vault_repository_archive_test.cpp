#include <algorithm>

#include "crypto/primitives/crypto_errors.h"

#include "tests/application/data/repositories/repository_fixture.h"

namespace ostrel::test {
namespace {

using crypto::ChildRef;
using crypto::GrantKind;
using crypto::GrantRecord;
using crypto::NodeType;

class RepositoryArchiveTest : public RepositoryTest {
protected:
    // Lists the secret in a second folder as well (a linked item).
    void link(const OpenNode& secret, const OpenNode& folder) {
        crypto::NodePayload payload = stored(folder);
        payload.children.push_back(ChildRef{secret.id, secret.payload->name, NodeType::secret, "", std::nullopt,
                                            repo->nextStamp()});
        dao.writeNode(vaultCrypto.sealNode(folder.id, folder.key, payload));
    }

    bool visible(const crypto::VaultSession& session, const std::string& id) {
        const ProfileView view = repo->reads().buildProfileView(session);
        return view.find(id) != nullptr;
    }
};

TEST_F(RepositoryArchiveTest, ALinkedItemIsArchivedEverywhereAndRestoredEverywhere) {
    crypto::VaultSession session = master();
    OpenNode root = rootOf(session);
    OpenNode home = repo->treeWriter().createChild("Home", root, session, NodeType::folder);
    OpenNode work = repo->treeWriter().createChild("Work", root, session, NodeType::folder);
    OpenNode wifi = repo->treeWriter().createChild("Wi-Fi", home, session, NodeType::secret);
    link(wifi, work);
    EXPECT_EQ(repo->reads().linkedPlacements({wifi.id}, session).front().paths.size(), 2U);

    repo->archive().archiveSingle(wifi.id, session);
    EXPECT_FALSE(visible(session, wifi.id));
    const auto archived = repo->archive().listArchived(session);
    ASSERT_EQ(archived.size(), 1U);
    // Placed where it was made: the folders above it, from the top.
    EXPECT_EQ(archived[0],
              (VaultRepository::ArchivedEntry{wifi.id, "Wi-Fi", NodeType::secret, root.payload->name + " / Home"}));
    // Both folders still list it; its own mark hides it in both.
    EXPECT_EQ(stored(home).children.size(), 1U);
    EXPECT_EQ(stored(work).children.size(), 1U);
    const std::int64_t archivedStamp = stored(wifi).updatedAt;

    const domain::HistoryStamp by{"Laptop", "Master", session.identityId(), true};
    repo->archive().restoreArchived(session, wifi.id, by);
    const crypto::NodePayload restored = stored(wifi);
    EXPECT_FALSE(restored.archivedAt.has_value());
    EXPECT_GT(restored.updatedAt, archivedStamp);
    ASSERT_EQ(restored.history.size(), 1U);
    EXPECT_EQ(restored.history[0]["a"], "restored");
    EXPECT_TRUE(repo->archive().listArchived(session).empty());
    EXPECT_TRUE(visible(session, wifi.id));
    EXPECT_EQ(repo->reads().linkedPlacements({wifi.id}, session).front().paths.size(), 2U);

    // A profile session cannot archive.
    crypto::VaultSession kid = addCredential("Kid");
    repo->archive().archiveSingle(wifi.id, kid);
    EXPECT_FALSE(stored(wifi).archivedAt.has_value());
    for (OpenNode* node : {&root, &home, &work, &wifi}) node->key.destroy();
}

// Every permanent deletion twice: in place, and off the loop as the archive screen runs it.
class PermanentDeletionTest : public RepositoryArchiveTest, public ::testing::WithParamInterface<bool> {
protected:
    void deleteForGood(const crypto::VaultSession& session, const std::string& id) {
        if (GetParam()) {
            runTask(repo->archive().permanentlyDeleteArchivedAsync(session, id));
        } else {
            repo->archive().permanentlyDeleteArchived(session, id);
        }
    }
};
INSTANTIATE_TEST_SUITE_P(InPlaceAndOffTheLoop, PermanentDeletionTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "OffTheLoop" : "InPlace";
                         });

TEST_P(PermanentDeletionTest, FollowsMovesAndKeepsLinkedItems) {
    crypto::VaultSession session = master();
    OpenNode root = rootOf(session);
    OpenNode old = repo->treeWriter().createChild("Old", root, session, NodeType::folder);
    OpenNode keep = repo->treeWriter().createChild("Keep", root, session, NodeType::folder);
    OpenNode moved = repo->treeWriter().createChild("Moved", old, session, NodeType::secret);
    OpenNode linked = repo->treeWriter().createChild("Linked", old, session, NodeType::secret);
    OpenNode gone = repo->treeWriter().createChild("Gone", old, session, NodeType::secret);
    OpenNode movedIn = repo->treeWriter().createChild("Moved in", keep, session, NodeType::secret);
    // Moves change only the master's grant metas; the children lists stay as they were.
    repo->treeWriter().reparent(session, keep.id, moved.id);
    repo->treeWriter().reparent(session, old.id, movedIn.id);
    link(linked, keep);

    repo->archive().archiveSingle(old.id, session);
    deleteForGood(session, old.id);

    EXPECT_FALSE(dao.readNode(old.id).has_value());
    EXPECT_FALSE(dao.readNode(gone.id).has_value());
    EXPECT_TRUE(dao.readGrantsOn(gone.id).empty());
    // Moved out before the deletion, or still listed in a live folder: kept with grants.
    for (const OpenNode* node : {&moved, &linked, &keep}) {
        EXPECT_TRUE(dao.readNode(node->id).has_value()) << node->payload->name;
        EXPECT_FALSE(dao.readGrantsOn(node->id).empty()) << node->payload->name;
    }
    // Moved in stays listed in Keep's stored list, so it is kept too and shows again.
    EXPECT_TRUE(dao.readNode(movedIn.id).has_value());
    EXPECT_TRUE(visible(session, moved.id));
    // The root no longer lists the deleted folder and remembers its removal.
    const crypto::NodePayload rootNow = stored(root);
    EXPECT_TRUE(std::none_of(rootNow.children.begin(), rootNow.children.end(),
                             [&](const ChildRef& ref) { return ref.id == old.id; }));
    EXPECT_TRUE(rootNow.childTombstones.contains(old.id));
    for (OpenNode* node : {&root, &old, &keep, &moved, &linked, &gone, &movedIn}) node->key.destroy();
}

TEST_P(PermanentDeletionTest, AnArchivedTopLevelFolderGoesWithItsSubtree) {
    crypto::VaultSession session = master();
    OpenNode top = repo->treeWriter().createLoose(std::nullopt, std::nullopt, {}, "Loose", session, NodeType::folder);
    OpenNode inside = repo->treeWriter().createChild("Inside", top, session, NodeType::secret);
    // Not archived yet, or no such node: nothing goes.
    deleteForGood(session, top.id);
    deleteForGood(session, "no-such-node");
    EXPECT_TRUE(dao.readNode(top.id).has_value());
    EXPECT_TRUE(dao.readNode(inside.id).has_value());

    repo->archive().archiveSingle(top.id, session);
    const auto archived = repo->archive().listArchived(session);
    ASSERT_EQ(archived.size(), 1U);
    EXPECT_EQ(archived[0].id, top.id);

    deleteForGood(session, top.id);
    EXPECT_FALSE(dao.readNode(top.id).has_value());
    EXPECT_FALSE(dao.readNode(inside.id).has_value());
    EXPECT_TRUE(dao.readGrantsOn(inside.id).empty());
    top.key.destroy();
    inside.key.destroy();
}

// Off the loop, the deletion is worked out on the pool over the rows as they were read: an
// item linked into another folder and a folder made beside the deleted one meanwhile would
// be lost with a plan made before them.
TEST_F(RepositoryArchiveTest, WritesMadeWhileTheDeletionIsWorkedOutAreKept) {
    crypto::VaultSession session = master();
    OpenNode root = rootOf(session);
    OpenNode old = repo->treeWriter().createChild("Old", root, session, NodeType::folder);
    OpenNode keep = repo->treeWriter().createChild("Keep", root, session, NodeType::folder);
    OpenNode item = repo->treeWriter().createChild("Item", old, session, NodeType::secret);
    OpenNode gone = repo->treeWriter().createChild("Gone", old, session, NodeType::secret);
    repo->archive().archiveSingle(old.id, session);

    backend.aeadSealDelayMs = 20;
    QCoro::Task<void> deleting = repo->archive().permanentlyDeleteArchivedAsync(session, old.id);
    pumpUntilRunning(backend.aeadSealRunning);
    ASSERT_GT(backend.aeadSealRunning.load(), 0);
    backend.aeadSealDelayMs = 0;
    link(item, keep);
    OpenNode made = repo->treeWriter().createChild("Made meanwhile", root, session, NodeType::folder);
    runTask(std::move(deleting));

    EXPECT_FALSE(dao.readNode(old.id).has_value());
    EXPECT_FALSE(dao.readNode(gone.id).has_value());
    EXPECT_TRUE(dao.readNode(item.id).has_value());
    EXPECT_TRUE(visible(session, item.id));
    const crypto::NodePayload rootNow = stored(root);
    EXPECT_TRUE(std::any_of(rootNow.children.begin(), rootNow.children.end(),
                            [&](const ChildRef& ref) { return ref.id == made.id; }));
    EXPECT_TRUE(rootNow.childTombstones.contains(old.id));
    for (OpenNode* node : {&root, &old, &keep, &item, &gone, &made}) node->key.destroy();
}

TEST_F(RepositoryArchiveTest, ALockDuringTheDeletionWaitsForTheJobAndWritesNothing) {
    crypto::VaultSession session = master();
    OpenNode root = rootOf(session);
    OpenNode old = repo->treeWriter().createChild("Old", root, session, NodeType::folder);
    OpenNode item = repo->treeWriter().createChild("Item", old, session, NodeType::secret);
    repo->archive().archiveSingle(old.id, session);
    const std::vector<std::string> ids = {root.id, old.id, item.id};
    std::vector<std::optional<crypto::NodeRecord>> before;
    for (const std::string& id : ids) before.push_back(dao.readNode(id));

    backend.aeadSealDelayMs = 30;
    QCoro::Task<void> deleting = repo->archive().permanentlyDeleteArchivedAsync(session, old.id);
    pumpUntilRunning(backend.aeadSealRunning);
    ASSERT_GT(backend.aeadSealRunning.load(), 0);
    expectTheLockStopsTheJob(*repo, session, backend.aeadSealRunning, backend.aeadSealCalls, std::move(deleting));
    backend.aeadSealDelayMs = 0;
    for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(dao.readNode(ids[i]), before[i]);
    for (OpenNode* node : {&root, &old, &item}) node->key.destroy();
}

TEST_F(RepositoryArchiveTest, ScopedDeletionArchivesEverywhereOrRevokesFromProfiles) {
    crypto::VaultSession session = master();
    crypto::VaultSession kid = addCredential("Kid");
    OpenNode root = rootOf(session);
    OpenNode folder = repo->treeWriter().createChild("Folder", root, session, NodeType::folder);
    OpenNode first = repo->treeWriter().createChild("First", folder, session, NodeType::secret);
    OpenNode second = repo->treeWriter().createChild("Second", folder, session, NodeType::secret);
    repo->treeWriter().shareNodes({first.id}, session, kid.identityId());

    const auto archived = [&](const OpenNode& node) {
        std::optional<OpenNode> opened =
            repo->reads().openChild({node.id, "", NodeType::secret, "", std::nullopt, 0}, session);
        EXPECT_TRUE(opened.has_value());
        if (!opened) return false;
        opened->key.destroy();
        return opened->payload->archivedAt.has_value();
    };
    repo->archive().deleteScoped(false, folder.id, session, {kid.identityId()});
    EXPECT_TRUE(grantsOf(kid.identityId()).empty());
    // Taken from the kid by re-keying, not archived.
    EXPECT_THROW(stored(first), crypto::DecryptionFailure);
    EXPECT_FALSE(archived(first));

    repo->archive().deleteScoped(true, folder.id, session);
    for (const OpenNode* node : {&folder, &first, &second}) EXPECT_TRUE(archived(*node)) << node->payload->name;
    for (OpenNode* node : {&root, &folder, &first, &second}) node->key.destroy();
}

TEST_F(RepositoryArchiveTest, TheMasterRepairRunsOnlyForOrdinaryProfileSessions) {
    crypto::VaultSession session = master();
    crypto::VaultSession decoy = addCredential("Decoy", crypto::IdentityRole::decoy);
    OpenNode decoyItem =
        repo->treeWriter().createLoose(std::nullopt, std::nullopt, {}, "Decoy item", decoy, NodeType::secret);
    // A decoy's items are granted to the decoy alone.
    for (const GrantRecord& grant : dao.readGrantsOn(decoyItem.id)) {
        if (grant.credentialId != decoy.identityId()) dao.deleteGrant(grant.credentialId, decoyItem.id);
    }
    EXPECT_EQ(repo->repairs().repairMasterGrantsFromProfile(decoy), 0);
    EXPECT_EQ(dao.readGrantsOn(decoyItem.id).size(), 1U);
    EXPECT_EQ(repo->repairs().repairMasterGrantsFromProfile(session), 0);

    crypto::VaultSession kid = addCredential("Kid");
    OpenNode kidItem =
        repo->treeWriter().createLoose(std::nullopt, std::nullopt, {}, "Kid item", kid, NodeType::secret);
    const std::vector<GrantRecord> before = dao.readGrantsOn(kidItem.id);
    EXPECT_EQ(repo->repairs().repairMasterGrantsFromProfile(kid), 1);
    for (const GrantRecord& grant : dao.readGrantsOn(kidItem.id)) {
        // Wall milliseconds, above every grant replaced.
        EXPECT_GT(grant.updatedAt, before.front().updatedAt);
        EXPECT_LT(grant.updatedAt, wall() + 10);
    }
    EXPECT_EQ(repo->repairs().repairMasterGrantsFromProfile(kid), 0);
    decoyItem.key.destroy();
    kidItem.key.destroy();
}

// A row no key of the master opens (a peer re-keyed the node; this device holds the new
// grant beside the old version): the repair deletes nothing, and counts it so that a sync
// follows; the peer's readable version then takes its place. When most rows do not open,
// the fault is the device's own and it does nothing at all.
TEST_F(RepositoryArchiveTest, UnopenableRowsWaitForAReadableCopyAndAreNeverDeleted) {
    crypto::VaultSession session = master();
    OpenNode root = rootOf(session);
    OpenNode broken = repo->treeWriter().createChild("Broken", root, session, NodeType::secret);
    const crypto::NodeRecord readable = *dao.readNode(broken.id);
    // A row sealed under a key no grant hands out.
    crypto::SecureBytes stray = vaultCrypto.newNodeKey();
    const crypto::NodeRecord unreadable = vaultCrypto.sealNode(broken.id, stray, broken.payload);
    dao.writeNode(unreadable);
    stray.destroy();
    crypto::VaultSession kid = addCredential("Kid");
    EXPECT_EQ(repo->repairs().purgeLocallyUnopenable(kid), 0);
    EXPECT_EQ(repo->repairs().purgeLocallyUnopenable(session), 1);
    EXPECT_EQ(dao.readNode(broken.id)->sealed, unreadable.sealed);
    EXPECT_FALSE(dao.readGrantsOn(broken.id).empty());
    EXPECT_TRUE(dao.readNode(VaultRepository::kKeyringId).has_value());

    // The peer's version arrives: it opens, and is stored in place of this one.
    EXPECT_EQ(runTask(repo->merge().mergeNodesAsync(session, {readable}, {})).written, 1);
    EXPECT_EQ(dao.readNode(broken.id)->sealed, readable.sealed);
    EXPECT_EQ(repo->repairs().purgeLocallyUnopenable(session), 0);
    // A peer's version that does not open either changes nothing.
    dao.writeNode(unreadable);
    EXPECT_EQ(runTask(repo->merge().mergeNodesAsync(session, {unreadable}, {})).written, 0);
    EXPECT_EQ(dao.readNode(broken.id)->sealed, unreadable.sealed);

    // Most rows unopenable: the master's own key is at fault, not the rows.
    crypto::SecureBytes other = vaultCrypto.newNodeKey();
    for (const crypto::NodeRecord& row : dao.readAllNodes()) {
        if (row.id.starts_with("account.")) continue;
        dao.writeNode(vaultCrypto.sealNode(row.id, other, crypto::NodePayload{}));
    }
    other.destroy();
    const std::size_t rows = dao.readAllNodes().size();
    EXPECT_EQ(repo->repairs().purgeLocallyUnopenable(session), 0);
    EXPECT_EQ(dao.readAllNodes().size(), rows);
    root.key.destroy();
    broken.key.destroy();
    kid.destroy();
}

// A version here that a profile's key opens and the master's does not (the profile re-keyed
// the node on this device; the master's grant is behind) is the newer one: a peer's older
// copy, which the master's key opens, never takes its place.
TEST_F(RepositoryArchiveTest, APeersCopyNeverReplacesAVersionAProfilesKeyOpens) {
    crypto::VaultSession session = master();
    crypto::BuiltIdentity kid =
        runTask(repo->credentials().addCredential({}, "Kid", crypto::MethodKind::password, crypto::IdentityRole::unlock,
                                                  crypto::PasswordSecret{std::string("kid password")}, "person"));
    repo->credentials().sealToMasterKeyring(session, kid);
    OpenNode root = rootOf(session);
    OpenNode shared = repo->treeWriter().createChild("Shared", root, session, NodeType::secret);
    const crypto::NodeRecord older = *dao.readNode(shared.id);
    shared.key.destroy();
    shared.key = vaultCrypto.newNodeKey();
    rewrite(shared, *shared.payload);
    grant(kid.session, shared, metaOf(session, shared.id));
    const crypto::NodeRecord profilesVersion = *dao.readNode(shared.id);

    EXPECT_EQ(runTask(repo->merge().mergeNodesAsync(session, {older}, {})).written, 0);
    EXPECT_EQ(dao.readNode(shared.id)->sealed, profilesVersion.sealed);
    root.key.destroy();
    shared.key.destroy();
    kid.session.destroy();
}

}  // namespace
}  // namespace ostrel::test
