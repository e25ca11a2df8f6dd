#include <algorithm>

#include "crypto/primitives/crypto_errors.h"

#include "tests/application/data/repositories/repository_fixture.h"

namespace ostrel::test {
namespace {

using crypto::GrantKind;
using crypto::GrantRecord;
using crypto::NodeRecord;
using crypto::NodeType;

// What a device sends a peer: every node and grant row it stores.
struct Snapshot {
    std::vector<NodeRecord> nodes;
    std::vector<GrantRecord> grants;
};

Snapshot snapshotOf(VaultDao& dao) { return {dao.readAllNodes(), dao.readAllGrants()}; }

// What the sync engine does with a peer's snapshot: rows new here are written as they
// come; rows that differ go through the merge and the grant settlement.
void receive(VaultDao& dao, VaultRepository& repo, const crypto::VaultSession& session, const Snapshot& from) {
    std::vector<NodeRecord> differing;
    for (const NodeRecord& node : from.nodes) {
        const auto local = dao.readNode(node.id);
        if (!local) {
            dao.writeNode(node);
        } else if (*local != node) {
            differing.push_back(node);
        }
    }
    std::vector<GrantRecord> differingGrants;
    const std::vector<GrantRecord> localGrants = dao.readAllGrants();
    for (const GrantRecord& grant : from.grants) {
        const auto local = std::find_if(localGrants.begin(), localGrants.end(), [&](const GrantRecord& g) {
            return g.credentialId == grant.credentialId && g.nodeId == grant.nodeId;
        });
        if (local == localGrants.end()) {
            dao.writeGrant(grant);
        } else if (*local != grant) {
            differingGrants.push_back(grant);
        }
    }
    repo.mergeIncomingNodes(session, differing, differingGrants);
    repo.resolveGrantConflicts(session, differingGrants);
}

std::vector<NodeRecord> sortedNodes(VaultDao& dao) {
    std::vector<NodeRecord> nodes = dao.readAllNodes();
    std::sort(nodes.begin(), nodes.end(), [](const NodeRecord& a, const NodeRecord& b) { return a.id < b.id; });
    return nodes;
}

class RepositoryMergeTest : public RepositoryTest {
protected:
    // Crosses both devices' snapshots, taken before either merges.
    void crossMerge(PeerDevice& peer, const crypto::VaultSession& session) {
        const Snapshot mine = snapshotOf(dao);
        const Snapshot theirs = snapshotOf(peer.dao);
        receive(dao, *repo, session, theirs);
        receive(peer.dao, *peer.repo, session, mine);
    }
};

TEST_F(RepositoryMergeTest, ConcurrentEditsConvergeToIdenticalRowsIncludingTies) {
    crypto::VaultSession session = master();
    OpenNode root = rootOf(session);
    OpenNode folder = repo->createChild("Bank", root, session, NodeType::folder);
    OpenNode card = repo->createChild("Card", folder, session, NodeType::secret,
                                      {.fields = {field("a", "password", "one"), field("b", "password", "two")}});
    OpenNode note = repo->createChild("Note", folder, session, NodeType::secret,
                                      {.fields = {field("a", "password", "x")}});
    OpenNode same = repo->createChild("Same", folder, session, NodeType::secret);

    // Both clocks read the same millisecond, so both devices take equal stamps: every
    // conflict below is a tie on stamps.
    wall.advance(1000);
    PeerDevice peer(*db, vaultCrypto, wall());

    // Equal stamps, different values of one field.
    repo->updateNode({field("a", "password", "mine"), field("b", "password", "two")}, card);
    peer.repo->updateNode({field("a", "password", "theirs"), field("b", "password", "two")}, card);
    // Equal stamps and equal text: the same rename on both sides.
    repo->updateNode({}, same, {.name = "Renamed"});
    peer.repo->updateNode({}, same, {.name = "Renamed"});
    // An archive on one side, an edit on the other.
    repo->archiveRootNode(std::nullopt, note).key.destroy();
    peer.repo->updateNode({field("a", "password", "y")}, note);
    // Each side adds a child to the same folder.
    repo->createChild("Mine", folder, session, NodeType::secret).key.destroy();
    peer.repo->createChild("Theirs", folder, session, NodeType::secret).key.destroy();

    crossMerge(peer, session);
    EXPECT_EQ(sortedNodes(dao), sortedNodes(peer.dao));

    // The merged folder lists both new children on both devices, and a second round
    // finds nothing left to change.
    const crypto::NodePayload merged = stored(folder);
    EXPECT_EQ(merged.children.size(), 5U);
    const std::vector<NodeRecord> before = sortedNodes(dao);
    crossMerge(peer, session);
    EXPECT_EQ(sortedNodes(dao), before);
    EXPECT_EQ(sortedNodes(peer.dao), before);

    for (OpenNode* node : {&root, &folder, &card, &note, &same}) node->key.destroy();
}

TEST_F(RepositoryMergeTest, MergeAdvancesTheClockPastIncomingStamps) {
    crypto::VaultSession session = master();
    OpenNode root = rootOf(session);
    OpenNode card = repo->createChild("Card", root, session, NodeType::secret,
                                      {.fields = {field("a", "password", "one")}});
    PeerDevice peer(*db, vaultCrypto, wall() + 60'000);
    peer.repo->updateNode({field("a", "password", "later")}, card);
    const std::int64_t peerStamp = peer.repo->currentClock();

    EXPECT_EQ(repo->mergeIncomingNodes(session, {*peer.dao.readNode(card.id)}, {}), 1);
    EXPECT_EQ(card.fields().front().value(), "one");
    EXPECT_EQ(stored(card).fields.front()["v"], "later");
    EXPECT_GT(repo->nextStamp(), peerStamp);
    // Nothing to merge: no work at all.
    EXPECT_EQ(repo->mergeIncomingNodes(session, {}, {}), 0);
    root.key.destroy();
    card.key.destroy();
}

TEST_F(RepositoryMergeTest, ARevocationSurvivesASyncWithAPeerThatStillHasTheOldKey) {
    crypto::VaultSession session = master();
    crypto::VaultSession kid = addCredential("Kid");
    OpenNode root = rootOf(session);
    OpenNode card = repo->createChild("Card", root, session, NodeType::secret,
                                      {.fields = {field("a", "password", "one")}});
    repo->shareNodes({card.id}, session, kid.identityId());
    wall.advance(1000);
    PeerDevice peer(*db, vaultCrypto, wall());

    repo->revokeNodeFromProfile(card.id, session, kid.identityId());
    // Meanwhile the peer, which has not heard of the revocation, edits the item.
    peer.repo->updateNode({field("a", "password", "edited")}, card);

    crossMerge(peer, session);
    EXPECT_EQ(sortedNodes(dao), sortedNodes(peer.dao));
    crossMerge(peer, session);
    EXPECT_EQ(sortedNodes(dao), sortedNodes(peer.dao));

    // Both devices keep the new key: the kid's old key (which this harness, passing no
    // deletions, may even hand back in a grant) opens neither, the master's grant opens
    // both, and the peer's edit survived.
    for (VaultDao* side : {&dao, &peer.dao}) {
        const NodeRecord row = *side->readNode(card.id);
        EXPECT_THROW(vaultCrypto.openNode(card.key, row), crypto::DecryptionFailure);
        std::optional<crypto::SecureBytes> key;
        for (const GrantRecord& grant : side->readGrantsOn(card.id)) {
            if (grant.credentialId == session.identityId()) key = session.openGrant(grant);
        }
        ASSERT_TRUE(key.has_value());
        EXPECT_EQ(vaultCrypto.openNode(*key, row).fields.front()["v"], "edited");
        key->destroy();
    }
    root.key.destroy();
    card.key.destroy();
}

TEST_F(RepositoryMergeTest, GrantConflictsSettleAlikeOnBothSides) {
    crypto::VaultSession session = master();
    crypto::VaultSession kid = addCredential("Kid");
    OpenNode root = rootOf(session);
    OpenNode folder = repo->createChild("Folder", root, session, NodeType::folder);
    OpenNode card = repo->createChild("Card", root, session, NodeType::secret);
    repo->shareNodes({card.id}, session, kid.identityId());
    PeerDevice peer(*db, vaultCrypto, wall());

    // The same moment on both devices: the master moves the card on one, and re-grants
    // the kid on the other, so every differing grant ties on updated_at.
    repo->reparent(session, folder.id, card.id);
    peer.repo->shareNodes({card.id}, session, kid.identityId());
    crossMerge(peer, session);
    EXPECT_EQ(dao.readGrantsOn(card.id).size(), peer.dao.readGrantsOn(card.id).size());
    for (const GrantRecord& grant : dao.readGrantsOn(card.id)) {
        const auto& theirs = peer.dao.readGrantsOn(card.id);
        EXPECT_NE(std::find(theirs.begin(), theirs.end(), grant), theirs.end()) << grant.credentialId;
    }
    // The session's own grant is rewritten above both versions.
    for (const GrantRecord& grant : dao.readGrantsOn(card.id)) {
        if (grant.credentialId == session.identityId()) {
            EXPECT_GT(grant.updatedAt, wall());
        }
    }
    for (OpenNode* node : {&root, &folder, &card}) node->key.destroy();
}

TEST_F(RepositoryMergeTest, AFolderListedUnderTwoParentsKeepsTheNewerLink) {
    crypto::VaultSession session = master();
    OpenNode root = rootOf(session);
    OpenNode left = repo->createChild("Left", root, session, NodeType::folder);
    OpenNode right = repo->createChild("Right", root, session, NodeType::folder);
    OpenNode inner = repo->createChild("Inner", left, session, NodeType::folder);
    OpenNode linked = repo->createChild("Linked", left, session, NodeType::secret);
    // A peer has listed the folder and the secret under Right as well, later.
    crypto::NodePayload rightPayload = stored(right);
    const std::int64_t later = repo->nextStamp();
    rightPayload.children.push_back({inner.id, "Inner", NodeType::folder, "", std::nullopt, later});
    rightPayload.children.push_back({linked.id, "Linked", NodeType::secret, "", std::nullopt, later});
    rightPayload.updatedAt = later;
    const NodeRecord incoming = vaultCrypto.sealNode(right.id, right.key, rightPayload);

    EXPECT_EQ(repo->mergeIncomingNodes(session, {incoming}, {}), 1);
    const crypto::NodePayload leftNow = stored(left);
    ASSERT_EQ(leftNow.children.size(), 1U);
    EXPECT_EQ(leftNow.children[0].id, linked.id);  // a secret may stay linked twice
    EXPECT_TRUE(leftNow.childTombstones.contains(inner.id));
    EXPECT_EQ(stored(right).children.size(), 2U);
    for (OpenNode* node : {&root, &left, &right, &inner, &linked}) node->key.destroy();
}

}  // namespace
}  // namespace ostrel::test
