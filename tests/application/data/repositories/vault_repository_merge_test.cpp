#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <utility>

#include "application/data/repositories/session_closed.h"
#include "crypto/primitives/crypto_errors.h"
#include "tests/application/data/database/log_sync_counter.h"
#include "tests/application/data/repositories/credential_fixture.h"

#include "tests/application/data/repositories/repository_fixture.h"
#include "tests/support/qt/held_pool.h"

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
    runTask(repo.merge().mergeNodesAsync(session, differing, differingGrants));
    repo.repairs().resolveGrantConflicts(session, differingGrants);
}

std::vector<NodeRecord> sortedNodes(VaultDao& dao) {
    std::vector<NodeRecord> nodes = dao.readAllNodes();
    std::sort(nodes.begin(), nodes.end(), [](const NodeRecord& a, const NodeRecord& b) { return a.id < b.id; });
    return nodes;
}

class RepositoryMergeTest : public CredentialTest {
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
    OpenNode folder = repo->treeWriter().createChild("Bank", root, session, NodeType::folder);
    OpenNode card =
        repo->treeWriter().createChild("Card", folder, session, NodeType::secret,
                                       {.fields = {field("a", "password", "one"), field("b", "password", "two")}});
    OpenNode note = repo->treeWriter().createChild("Note", folder, session, NodeType::secret,
                                                   {.fields = {field("a", "password", "x")}});
    OpenNode same = repo->treeWriter().createChild("Same", folder, session, NodeType::secret);

    // Both clocks read the same millisecond, so both devices take equal stamps: every
    // conflict below is a tie on stamps.
    wall.advance(1000);
    PeerDevice peer(*db, vaultCrypto, wall());

    // Equal stamps, different values of one field.
    repo->treeWriter().updateNode({field("a", "password", "mine"), field("b", "password", "two")}, card);
    peer.repo->treeWriter().updateNode({field("a", "password", "theirs"), field("b", "password", "two")}, card);
    // Equal stamps and equal text: the same rename on both sides.
    repo->treeWriter().updateNode({}, same, {.name = "Renamed"});
    peer.repo->treeWriter().updateNode({}, same, {.name = "Renamed"});
    // An archive on one side, an edit on the other.
    repo->archive().archiveRootNode(std::nullopt, note).key.destroy();
    peer.repo->treeWriter().updateNode({field("a", "password", "y")}, note);
    // Each side adds a child to the same folder.
    repo->treeWriter().createChild("Mine", folder, session, NodeType::secret).key.destroy();
    peer.repo->treeWriter().createChild("Theirs", folder, session, NodeType::secret).key.destroy();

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
    OpenNode card = repo->treeWriter().createChild("Card", root, session, NodeType::secret,
                                                   {.fields = {field("a", "password", "one")}});
    PeerDevice peer(*db, vaultCrypto, wall() + 60'000);
    peer.repo->treeWriter().updateNode({field("a", "password", "later")}, card);
    const std::int64_t peerStamp = peer.repo->currentClock();

    EXPECT_EQ(runTask(repo->merge().mergeNodesAsync(session, {*peer.dao.readNode(card.id)}, {})).written, 1);
    EXPECT_EQ(card.fields().front().value(), "one");
    EXPECT_EQ(stored(card).fields.front()["v"], "later");
    EXPECT_GT(repo->nextStamp(), peerStamp);
    // Nothing to merge: no work at all.
    EXPECT_EQ(runTask(repo->merge().mergeNodesAsync(session, {}, {})).written, 0);
    root.key.destroy();
    card.key.destroy();
}

// A peer's version this device has already taken in (its own is newer in every change):
// the merge gives the local row's very bytes, so nothing is written or counted.
TEST_F(RepositoryMergeTest, AnOlderVersionChangesNothingAndWritesNothing) {
    crypto::VaultSession session = master();
    OpenNode root = rootOf(session);
    OpenNode card = repo->treeWriter().createChild("Card", root, session, NodeType::secret,
                                                   {.fields = {field("a", "password", "one")}});
    PeerDevice peer(*db, vaultCrypto, wall());
    const NodeRecord older = *peer.dao.readNode(card.id);
    wall.advance(1000);
    repo->treeWriter().updateNode({field("a", "password", "two")}, card).key.destroy();
    const NodeRecord mine = *dao.readNode(card.id);
    const std::int64_t changes = db->changeCount();

    EXPECT_EQ(runTask(repo->merge().mergeNodesAsync(session, {older}, {})).written, 0);
    EXPECT_EQ(db->changeCount(), changes);
    EXPECT_EQ(*dao.readNode(card.id), mine);
    // The peer's merge of this device's row, by contrast, changes its row.
    EXPECT_EQ(runTask(peer.repo->merge().mergeNodesAsync(session, {mine}, {})).written, 1);
    EXPECT_EQ(*peer.dao.readNode(card.id), mine);
    root.key.destroy();
    card.key.destroy();
}

TEST_F(RepositoryMergeTest, ARevocationSurvivesASyncWithAPeerThatStillHasTheOldKey) {
    crypto::VaultSession session = master();
    crypto::VaultSession kid = addCredential("Kid");
    OpenNode root = rootOf(session);
    OpenNode card = repo->treeWriter().createChild("Card", root, session, NodeType::secret,
                                                   {.fields = {field("a", "password", "one")}});
    repo->treeWriter().shareNodes({card.id}, session, kid.identityId());
    wall.advance(1000);
    PeerDevice peer(*db, vaultCrypto, wall());

    repo->profileAccess().revokeNodeFromProfile(card.id, session, kid.identityId());
    // Meanwhile the peer, which has not heard of the revocation, edits the item.
    peer.repo->treeWriter().updateNode({field("a", "password", "edited")}, card);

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
    OpenNode folder = repo->treeWriter().createChild("Folder", root, session, NodeType::folder);
    OpenNode card = repo->treeWriter().createChild("Card", root, session, NodeType::secret);
    repo->treeWriter().shareNodes({card.id}, session, kid.identityId());
    PeerDevice peer(*db, vaultCrypto, wall());

    // The same moment on both devices: the master moves the card on one, and re-grants
    // the kid on the other, so every differing grant ties on updated_at.
    repo->treeWriter().reparent(session, folder.id, card.id);
    peer.repo->treeWriter().shareNodes({card.id}, session, kid.identityId());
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
    OpenNode left = repo->treeWriter().createChild("Left", root, session, NodeType::folder);
    OpenNode right = repo->treeWriter().createChild("Right", root, session, NodeType::folder);
    OpenNode inner = repo->treeWriter().createChild("Inner", left, session, NodeType::folder);
    OpenNode linked = repo->treeWriter().createChild("Linked", left, session, NodeType::secret);
    // A peer has listed the folder and the secret under Right as well, later.
    crypto::NodePayload rightPayload = stored(right);
    const std::int64_t later = repo->nextStamp();
    rightPayload.children.push_back({inner.id, "Inner", NodeType::folder, "", std::nullopt, later});
    rightPayload.children.push_back({linked.id, "Linked", NodeType::secret, "", std::nullopt, later});
    rightPayload.updatedAt = later;
    const NodeRecord incoming = vaultCrypto.sealNode(right.id, right.key, rightPayload);

    EXPECT_EQ(runTask(repo->merge().mergeNodesAsync(session, {incoming}, {})).written, 1);
    const crypto::NodePayload leftNow = stored(left);
    ASSERT_EQ(leftNow.children.size(), 1U);
    EXPECT_EQ(leftNow.children[0].id, linked.id);  // a secret may stay linked twice
    EXPECT_TRUE(leftNow.childTombstones.contains(inner.id));
    EXPECT_EQ(stored(right).children.size(), 2U);
    for (OpenNode* node : {&root, &left, &right, &inner, &linked}) node->key.destroy();
}

std::string fieldValue(const crypto::NodePayload& payload) { return payload.fields.front()["v"].get<std::string>(); }

TEST_F(RepositoryMergeTest, VersionsStampedPastTheClocksAllowanceAreSkippedAndLaterEditsWin) {
    crypto::VaultSession session = master();
    OpenNode root = rootOf(session);
    OpenNode card = repo->treeWriter().createChild("Card", root, session, NodeType::secret,
                                                   {.fields = {field("a", "password", "one")}});

    // A broken stamp, far beyond any clock: the version stays out and the clock is not
    // dragged along.
    crypto::NodePayload broken = stored(card);
    broken.fields.front()["v"] = "broken";
    broken.fields.front()["u"] = std::numeric_limits<std::int64_t>::max() - 7;
    const NodeRecord brokenRecord = vaultCrypto.sealNode(card.id, card.key, broken);
    const VaultRepository::MergeResult skipped = runTask(repo->merge().mergeNodesAsync(session, {brokenRecord}, {}));
    EXPECT_EQ(skipped.written, 0);
    EXPECT_EQ(skipped.clockAhead, std::vector<std::string>{card.id});
    EXPECT_EQ(fieldValue(stored(card)), "one");
    EXPECT_LT(repo->currentClock(), wall() << 20);
    // A later edit here stays, also when the same version comes again.
    wall.advance(1000);
    OpenNode edited = repo->treeWriter().updateNode({field("a", "password", "later")}, card);
    EXPECT_EQ(runTask(repo->merge().mergeNodesAsync(session, {brokenRecord}, {})).clockAhead.size(), 1U);
    EXPECT_EQ(fieldValue(stored(card)), "later");

    // A device whose clock runs two days fast: its edit is held here, not merged. Once its
    // clock is set right it stamps the edit again, as made then, and both store the same
    // rows with the edit in them.
    PeerDevice fast(*db, vaultCrypto, wall() + 2 * 24 * 3'600'000LL);
    OpenNode fastCopy = fast.repo->treeWriter().updateNode({field("a", "password", "fast")}, edited);
    EXPECT_EQ(runTask(repo->merge().mergeNodesAsync(session, {*fast.dao.readNode(card.id)}, {})).clockAhead,
              std::vector<std::string>{card.id});
    wall.advance(1000);
    OpenNode latest = repo->treeWriter().updateNode({field("a", "password", "latest")}, edited);
    fast.wall.set(wall());
    for (int round = 0; round < 2; ++round) crossMerge(fast, session);
    EXPECT_EQ(sortedNodes(dao), sortedNodes(fast.dao));
    EXPECT_EQ(fieldValue(stored(card)), "fast");
    EXPECT_LT(fast.repo->currentClock(), (wall() + 60'000) << 16);
    for (OpenNode* node : {&root, &card, &edited, &fastCopy, &latest}) node->key.destroy();
}

// One device's clock runs a day ahead, then a day behind, and is then set right; it edits
// and adds items in each state without syncing, and so does another device. Nothing
// either typed is lost, the item it added under the fast clock is listed everywhere, the
// one it deleted is gone from every list, and both store the same rows.
TEST_F(RepositoryMergeTest, WorkTypedUnderAWrongClockReachesEveryDevice) {
    crypto::VaultSession session = master();
    OpenNode root = rootOf(session);
    std::vector<OpenNode> made;
    for (const char* name : {"Card", "Note", "Doomed", "Pin"}) {
        made.push_back(repo->treeWriter().createChild(name, root, session, NodeType::secret,
                                                      {.fields = {field("a", "password", "one")}}));
    }
    constexpr std::int64_t kDay = 25 * 3'600'000LL;
    PeerDevice skewed(*db, vaultCrypto, wall() + kDay);
    const auto rootThere = [&](VaultRepository& repository) {
        std::vector<OpenNode> roots = repository.reads().roots(session);
        for (std::size_t i = 1; i < roots.size(); ++i) roots[i].key.destroy();
        return std::move(roots.front());
    };
    const auto edit = [&](VaultRepository& repository, const std::string& id, const std::string& value) {
        OpenNode root = rootThere(repository);
        for (const crypto::ChildRef& ref : root.payload->children) {
            if (ref.id != id) continue;
            OpenNode node = *repository.reads().openChild(ref, session);
            repository.treeWriter().updateNode({field("a", "password", value)}, node).key.destroy();
            node.key.destroy();
        }
        root.key.destroy();
    };
    const auto add = [&](VaultRepository& repository, const std::string& name) {
        OpenNode root = rootThere(repository);
        repository.treeWriter().createChild(name, root, session, NodeType::secret,
                                            {.fields = {field("a", "password", name)}}).key.destroy();
        root.key.destroy();
    };
    // A day ahead.
    edit(*skewed.repo, made[0].id, "typed ahead");
    add(*skewed.repo, "Added ahead");
    {
        OpenNode root = rootThere(*skewed.repo);
        for (const crypto::ChildRef& ref : root.payload->children) {
            if (ref.id == made[2].id) skewed.repo->archive().deleteChild(ref, root, session);
        }
        root.key.destroy();
    }
    // Then a day behind; meanwhile the other device edits too.
    skewed.wall.set(wall() - kDay);
    edit(*skewed.repo, made[1].id, "typed behind");
    add(*skewed.repo, "Added behind");
    wall.advance(1000);
    edit(*repo, made[3].id, "typed here");
    add(*repo, "Added here");
    // While one clock is wrong, nothing of the other's is lost on either side.
    crossMerge(skewed, session);
    // Set right.
    wall.advance(1000);
    skewed.wall.set(wall());
    for (int round = 0; round < 3; ++round) crossMerge(skewed, session);

    EXPECT_EQ(sortedNodes(dao), sortedNodes(skewed.dao));
    const auto listed = [&](VaultRepository& repository) {
        std::map<std::string, std::string> values;
        OpenNode root = rootThere(repository);
        for (const crypto::ChildRef& ref : root.payload->children) {
            OpenNode node = *repository.reads().openChild(ref, session);
            values[ref.name] = fieldValue(*node.payload);
            node.key.destroy();
        }
        root.key.destroy();
        return values;
    };
    const std::map<std::string, std::string> expected{{"Added ahead", "Added ahead"},
                                                      {"Added behind", "Added behind"},
                                                      {"Added here", "Added here"},
                                                      {"Card", "typed ahead"},
                                                      {"Note", "typed behind"},
                                                      {"Pin", "typed here"}};
    EXPECT_EQ(listed(*repo), expected);
    EXPECT_EQ(listed(*skewed.repo), expected);
    for (OpenNode& node : made) node.key.destroy();
    root.key.destroy();
}

// One device's clock runs a day behind and another's 25 hours ahead; each edits a field
// that the device with a right clock edits too, the one behind after it and the one ahead
// before it. The one behind also edited a field before its clock went back, and edits one
// that the device with a right clock edits after it, all before they link. At a round the
// other devices' clocks tell each how far off it is. Every device then shows, for each
// field, the value typed last, and no clock follows the one that ran ahead.
TEST_F(RepositoryMergeTest, AClockTheOthersFindOffOrdersItsWorkAsTyped) {
    crypto::VaultSession session = master();
    OpenNode root = rootOf(session);
    std::vector<OpenNode> items;
    for (const char* name : {"Card", "Note", "Pin", "Code"}) {
        items.push_back(repo->treeWriter().createChild(name, root, session, NodeType::secret,
                                                       {.fields = {field("a", "password", "one")}}));
    }
    const OpenNode& card = items[0];
    const OpenNode& note = items[1];
    const OpenNode& pin = items[2];
    const OpenNode& code = items[3];
    constexpr std::int64_t kDay = 24 * 3'600'000LL;
    PeerDevice behind(*db, vaultCrypto, wall());
    PeerDevice ahead(*db, vaultCrypto, wall() + kDay + 3'600'000);
    const auto advance = [&](std::int64_t ms) {
        wall.advance(ms);
        behind.wall.advance(ms);
        ahead.wall.advance(ms);
    };
    const auto edit = [&](VaultRepository& repository, const OpenNode& node, const std::string& value) {
        std::optional<OpenNode> there = repository.reads().openOwnNode(node.id, session);
        repository.treeWriter().updateNode({field("a", "password", value)}, *there).key.destroy();
        there->key.destroy();
    };
    edit(*ahead.repo, note, "typed ahead, first");
    edit(*behind.repo, pin, "typed behind while right, first");
    behind.wall.advance(-kDay);
    advance(1000);
    edit(*repo, card, "typed here, first");
    edit(*repo, note, "typed here, last");
    edit(*repo, pin, "typed here, last");
    advance(1000);
    edit(*behind.repo, card, "typed behind, last");
    edit(*behind.repo, code, "typed behind, first");
    advance(1000);
    edit(*repo, code, "typed here, last");

    // A round's readings: two devices with right clocks for each device off, and the
    // skewed ones as they read, for the device with a right clock.
    for (PeerDevice* skewed : {&behind, &ahead}) {
        for (const char* peer : {"right", "another right"}) {
            skewed->repo->clock().notePeerClock(peer, wall(), repo->currentClock(), skewed->wall());
        }
        repo->clock().notePeerClock(skewed == &behind ? "behind" : "ahead", skewed->repo->clock().agreedNow(),
                                    skewed->repo->currentClock(), wall());
    }
    // The agreed time runs on with a steady clock, which this test does not hold still.
    EXPECT_NEAR(behind.repo->clock().correctionMs(), kDay, 1000);
    EXPECT_NEAR(ahead.repo->clock().correctionMs(), -kDay - 3'600'000, 1000);
    EXPECT_EQ(repo->clock().correctionMs(), 0);
    for (int round = 0; round < 2; ++round) {
        crossMerge(behind, session);
        crossMerge(ahead, session);
    }
    crossMerge(behind, session);

    const auto values = [&](VaultRepository& repository) {
        std::vector<std::string> out;
        for (const OpenNode& node : items) {
            std::optional<OpenNode> there = repository.reads().openOwnNode(node.id, session);
            out.push_back(fieldValue(*there->payload));
            there->key.destroy();
        }
        return out;
    };
    const std::vector<std::string> expected{"typed behind, last", "typed here, last", "typed here, last",
                                            "typed here, last"};
    EXPECT_EQ(values(*repo), expected);
    EXPECT_EQ(values(*behind.repo), expected);
    EXPECT_EQ(values(*ahead.repo), expected);
    EXPECT_EQ(sortedNodes(dao), sortedNodes(behind.dao));
    EXPECT_EQ(sortedNodes(dao), sortedNodes(ahead.dao));
    // Every clock stays within the five minutes' allowance of the true time.
    for (VaultRepository* repository : {repo.get(), behind.repo.get(), ahead.repo.get()}) {
        EXPECT_LE(repository->currentClock() >> 16, wall() + 5 * 60'000);
    }
    for (OpenNode& node : items) node.key.destroy();
    root.key.destroy();
}

// What was typed under a clock that ran fast is stamped again off the event loop: the loop
// keeps turning meanwhile, and an edit saved then is neither overwritten by its version
// from before nor left out of the merge.
TEST_F(RepositoryMergeTest, AnEditSavedWhileWorkIsStampedAgainIsKept) {
    crypto::VaultSession session = master();
    OpenNode root = rootOf(session);
    PeerDevice peer(*db, vaultCrypto, wall());
    constexpr std::int64_t kDay = 25 * 3'600'000LL;
    wall.advance(kDay);
    std::vector<OpenNode> typed;
    for (const char* name : {"Card", "Note"}) {
        typed.push_back(repo->treeWriter().createChild(name, root, session, NodeType::secret,
                                                       {.fields = {field("a", "password", "typed ahead")}}));
    }
    wall.advance(-kDay + 1000);
    peer.wall.set(wall());
    peer.repo->treeWriter().createChild("Theirs", root, session, NodeType::secret).key.destroy();
    const NodeRecord theirRoot = *peer.dao.readNode(root.id);

    // The pool is held from the first turn of the stamping again: its work waits there.
    std::optional<HeldPool> held;
    bool armed = true;
    repo->merge().setLoopStepObserver([&](VaultMerge::LoopStep step, bool begins) {
        if (step == VaultMerge::LoopStep::restamp && !begins && std::exchange(armed, false)) held.emplace();
    });
    QCoro::Task<VaultRepository::MergeResult> merging = repo->merge().mergeNodesAsync(session, {theirRoot}, {});
    for (int turn = 0; turn < 200 && !held; ++turn) pumpEvents(std::chrono::milliseconds(5));
    ASSERT_TRUE(held.has_value()) << "the stamping again never let the event loop turn";
    wall.advance(1000);
    repo->treeWriter().updateNode({field("a", "password", "typed meanwhile")}, typed[0]).key.destroy();
    held->release();
    EXPECT_EQ(runTask(std::move(merging)).written, 1);
    held.reset();
    repo->merge().setLoopStepObserver(nullptr);

    EXPECT_EQ(fieldValue(stored(typed[0])), "typed meanwhile");
    EXPECT_EQ(fieldValue(stored(typed[1])), "typed ahead");
    EXPECT_EQ(stored(root).children.size(), 3U);
    // Nothing stored here is stamped past what a device with a right clock accepts, so the
    // peer merges all of it, and both store the same rows.
    const std::int64_t allowance = (wall() + 60'000) << 16;
    for (const OpenNode* node : {&root, &typed[0], &typed[1]}) {
        EXPECT_LT(VaultMerge::maxOrderingTimestamp(stored(*node)), allowance);
    }
    crossMerge(peer, session);
    EXPECT_EQ(sortedNodes(dao), sortedNodes(peer.dao));
    for (OpenNode& node : typed) node.key.destroy();
    root.key.destroy();
}

// A repository dropped while a merge is under way (the program closing, a device going)
// waits for the write it started, and the merge then ends as closed without touching
// anything of what has gone: the repository's memory is scribbled over here, so that any
// touch shows. Dropped before the merge's first turn, and while its rows are written.
TEST_F(RepositoryMergeTest, ARepositoryDroppedUnderAMergeEndsTheMergeAsClosed) {
    crypto::VaultSession session = master();
    OpenNode root = rootOf(session);
    PeerDevice peer(*db, vaultCrypto, wall());
    peer.repo->treeWriter().createChild("Theirs", root, session, NodeType::secret).key.destroy();
    const NodeRecord theirRoot = *peer.dao.readNode(root.id);

    for (const bool whileWriting : {false, true}) {
        SCOPED_TRACE(whileWriting ? "while its rows are written" : "before its first turn");
        alignas(VaultRepository) std::array<std::byte, sizeof(VaultRepository)> storage{};
        auto* dropped = new (storage.data()) VaultRepository(vaultCrypto, VaultDao(*db), *db, wall.asFunction());
        // The pool is held from the end of the write's planning: the write waits in its queue.
        std::optional<HeldPool> held;
        dropped->merge().setLoopStepObserver([&](VaultMerge::LoopStep step, bool begins) {
            if (step == VaultMerge::LoopStep::apply && !begins && !held) held.emplace();
        });
        QCoro::Task<VaultRepository::MergeResult> merging =
            dropped->merge().mergeNodesAsync(session, {theirRoot}, {});
        if (whileWriting) {
            for (int turn = 0; turn < 200 && !held; ++turn) pumpEvents(std::chrono::milliseconds(5));
            ASSERT_TRUE(held.has_value()) << "the merge never planned its write";
            held->release();
        }
        dropped->~VaultRepository();
        std::memset(storage.data(), 0, storage.size());
        held.reset();
        EXPECT_THROW(runTask(std::move(merging)), SessionClosed);
    }
    root.key.destroy();
}

// A merge's commit does not wait for the disk: a power loss can only undo it whole, and
// the next sync fetches the peer's versions again. The person's own edits wait for it.
TEST_F(RepositoryMergeTest, OnlyTheMergesCommitSkipsTheWaitForTheDisk) {
    crypto::VaultSession session = master();
    OpenNode root = rootOf(session);
    OpenNode card = repo->treeWriter().createChild("Card", root, session, NodeType::secret,
                                                   {.fields = {field("a", "password", "one")}});
    LogSyncCounter counter;
    PeerDevice peer(*db, vaultCrypto, wall());
    wall.advance(1000);
    repo->treeWriter().updateNode({field("a", "password", "two")}, card).key.destroy();

    int before = counter.syncs();
    peer.repo->treeWriter().createChild("Theirs", root, session, NodeType::secret).key.destroy();
    EXPECT_GT(counter.syncs(), before);
    before = counter.syncs();
    EXPECT_EQ(runTask(peer.repo->merge().mergeNodesAsync(session, {*dao.readNode(card.id)}, {})).written, 1);
    EXPECT_EQ(counter.syncs(), before);
    EXPECT_EQ(peer.dao.readNode(card.id)->sealed, dao.readNode(card.id)->sealed);
    root.key.destroy();
    card.key.destroy();
}

TEST_F(RepositoryMergeTest, AdoptingAPeersNewKeyMovesTheAttachmentsToIt) {
    crypto::VaultSession session = master();
    crypto::VaultSession kid = addCredential("Kid");
    OpenNode root = rootOf(session);
    OpenNode card = repo->treeWriter().createChild("Card", root, session, NodeType::secret,
                                                   {.fields = {field("a", "password", "one")}});
    repo->treeWriter().shareNodes({card.id}, session, kid.identityId());
    const Bytes photo = toBytes("a small photo's bytes");
    Bytes container;
    const std::string mediaId = attach(card, photo, container);
    wall.advance(1000);
    PeerDevice peer(*db, vaultCrypto, wall());

    // The peer takes the card from the kid, which gives it a new key; this device adopts
    // that key when it merges, and its own attachment row moves to the new key with it.
    peer.repo->profileAccess().revokeNodeFromProfile(card.id, session, kid.identityId());
    crossMerge(peer, session);
    std::optional<crypto::SecureBytes> key;
    for (const GrantRecord& grant : dao.readGrantsOn(card.id)) {
        if (grant.credentialId == session.identityId()) key = session.openGrant(grant);
    }
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(vaultCrypto.openNode(*key, *dao.readNode(card.id)).name, "Card");
    EXPECT_EQ(openAttachment(mediaId, container, *key), photo);
    key->destroy();
    root.key.destroy();
    card.key.destroy();
}

TEST_F(RepositoryMergeTest, TiedGrantRowsSettleByTheirContents) {
    crypto::VaultSession session = master();
    crypto::VaultSession kid = addCredential("Kid");
    OpenNode root = rootOf(session);
    OpenNode card = repo->treeWriter().createChild("Card", root, session, NodeType::secret);
    PeerDevice peer(*db, vaultCrypto, wall());
    // Each device grants the kid the card at the same updated_at, placed differently.
    const crypto::Identity kidIdentity = dao.readIdentities().back();
    ASSERT_EQ(kidIdentity.id, kid.identityId());
    const std::int64_t at = wall() + 5;
    dao.writeGrant(vaultCrypto.grantNode(kidIdentity, {"", "Card", NodeType::secret, 0}, card.id, &card.key, at));
    peer.dao.writeGrant(
        vaultCrypto.grantNode(kidIdentity, {root.id, "Card", NodeType::secret, 1}, card.id, &card.key, at));

    crossMerge(peer, session);
    const auto kidsRow = [&](VaultDao& side) {
        for (const GrantRecord& grant : side.readGrantsOn(card.id)) {
            if (grant.credentialId == kid.identityId()) return grant;
        }
        return GrantRecord{};
    };
    EXPECT_EQ(kidsRow(dao).updatedAt, at);
    EXPECT_EQ(kidsRow(dao), kidsRow(peer.dao));
    root.key.destroy();
    card.key.destroy();
}

TEST_F(RepositoryMergeTest, ProfilesArrivingBySyncListTheirCodesAtOnce) {
    crypto::VaultSession session = master();
    PeerDevice peer(*db, vaultCrypto, wall());
    const auto makeOnPeer = [&](const std::string& name) {
        crypto::BuiltIdentity built = runTask(peer.repo->credentials().addCredential(
            {}, name, crypto::MethodKind::password, crypto::IdentityRole::unlock, crypto::PasswordSecret{name}));
        VaultRepositoryTestAccess::createCredRegistry(*peer.repo, built, session, name);
        VaultRepositoryTestAccess::listProfile(*peer.repo, session, Profile{built.identity.id, name, "person", false, ""});
        built.session.destroy();
    };
    // What sync writes itself (identities, methods, rows new here), and what it leaves to
    // the repository: the nodes that differ and the grants not known here.
    struct Arrived {
        std::vector<NodeRecord> differing;
        std::vector<GrantRecord> newGrants;
    };
    const auto arrive = [&] {
        Arrived arrived;
        for (const crypto::Identity& identity : peer.dao.readIdentities()) dao.writeIdentity(identity);
        for (const crypto::UnlockMethod& method : peer.dao.readMethods()) dao.writeMethod(method);
        for (const NodeRecord& node : peer.dao.readAllNodes()) {
            const auto local = dao.readNode(node.id);
            if (!local) dao.writeNode(node);
            else if (*local != node) arrived.differing.push_back(node);
        }
        for (const GrantRecord& grant : peer.dao.readAllGrants()) {
            const auto local = dao.readGrantsOn(grant.nodeId);
            const bool known = std::any_of(local.begin(), local.end(),
                                           [&](const GrantRecord& g) { return g.credentialId == grant.credentialId; });
            if (!known) arrived.newGrants.push_back(grant);
        }
        return arrived;
    };
    const auto entriesOfProfile = [&](const std::string& name) -> int {
        for (const ProfileCredentials& listed : repo->credentials().credentialMethods(session)) {
            if (listed.profile.name == name) return static_cast<int>(listed.entries.size());
        }
        return -1;
    };

    // The registries are looked up (and remembered) before anything arrives; the grants
    // come with the rows, then the merge runs.
    ASSERT_EQ(repo->credentials().credentialMethods(session).size(), 1U);
    makeOnPeer("Synced");
    Arrived first = arrive();
    ASSERT_FALSE(first.differing.empty());
    for (const GrantRecord& grant : first.newGrants) dao.writeGrant(grant);
    runTask(repo->merge().mergeNodesAsync(session, first.differing, {}));
    EXPECT_EQ(entriesOfProfile("Synced"), 1);

    // The grants come last, through the settlement, after the lists were looked up.
    makeOnPeer("Later");
    Arrived second = arrive();
    ASSERT_FALSE(second.newGrants.empty());
    runTask(repo->merge().mergeNodesAsync(session, second.differing, {}));
    EXPECT_EQ(entriesOfProfile("Later"), 0);
    repo->repairs().resolveGrantConflicts(session, second.newGrants);
    EXPECT_EQ(entriesOfProfile("Later"), 1);
}

}  // namespace
}  // namespace ostrel::test
