#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "crypto/common/scope_exit.h"
#include "tests/application/data/sync/sync_fixture.h"
#include "tests/support/qt/held_pool.h"

namespace ostrel::test {
namespace {

using crypto::NodeType;

class OffLoopMergeTest : public TwoDeviceTest {
protected:
    // A card with field "a" here, and the peer's later version of it, which adds "b".
    struct PeerEdit {
        OpenNode root;
        OpenNode card;
        crypto::NodeRecord incoming;
    };
    PeerEdit peerAddsAField(const crypto::VaultSession& session) {
        OpenNode root = rootOf(session);
        OpenNode card = repo->treeWriter().createChild("Card", root, session, NodeType::secret,
                                                       {.fields = {field("a", "password", "one")}});
        makePeer();
        peer->wall.advance(1000);
        peer->repo->treeWriter()
            .updateNode({field("a", "password", "one"), field("b", "username", "peer")}, card)
            .key.destroy();
        crypto::NodeRecord incoming = *peer->dao.readNode(card.id);
        return {std::move(root), std::move(card), std::move(incoming)};
    }

    // The ids of the fields the card's stored version shows.
    std::vector<std::string> liveFields(const OpenNode& card) {
        std::vector<std::string> live;
        for (const auto& f : stored(card).fields) {
            if (!f.contains("x")) live.push_back(f.at("i").get<std::string>());
        }
        std::sort(live.begin(), live.end());
        return live;
    }
};

// An edit saved while a merge is being computed on the worker pool survives the merge.
TEST_F(OffLoopMergeTest, AnEditSavedDuringTheMergeIsKept) {
    crypto::VaultSession session = master();
    auto [root, card, incoming] = peerAddsAField(session);

    HeldPool pool;
    QCoro::Task<VaultRepository::MergeResult> merging = repo->merge().mergeNodesAsync(session, {incoming}, {});
    // The merge waits for the pool; the person saves an edit meanwhile.
    wall.advance(2000);
    OpenNode edited =
        repo->treeWriter().updateNode({field("a", "password", "one"), field("c", "username", "mine")}, card);
    pool.release();
    EXPECT_EQ(runTask(std::move(merging)).written, 1);

    EXPECT_EQ(liveFields(card), (std::vector<std::string>{"a", "b", "c"}));
    for (OpenNode* n : {&root, &card, &edited}) n->key.destroy();
}

// Edits saved each time the merge has read send it back to reading; once they have
// overtaken it a few times it is done in place, between two turns of the loop, and every
// edit is kept beside the peer's.
TEST_F(OffLoopMergeTest, AMergeThatEditsKeepOvertakingIsDoneInPlace) {
    crypto::VaultSession session = master();
    auto [root, card, incoming] = peerAddsAField(session);

    // The person saves an edit right after each of the first three reads.
    std::vector<domain::SecretField> fields = {field("a", "password", "one")};
    int reads = 0;
    repo->merge().setLoopStepObserver([&](VaultMerge::LoopStep step, bool begins) {
        if (step != VaultMerge::LoopStep::prepare || begins || ++reads > 3) return;
        wall.advance(1000);
        fields.push_back(field("e" + std::to_string(reads), "username", "mine"));
        repo->treeWriter().updateNode(fields, card).key.destroy();
    });
    crypto::ScopeExit unobserve([&] { repo->merge().setLoopStepObserver(nullptr); });
    EXPECT_EQ(runTask(repo->merge().mergeNodesAsync(session, {incoming}, {})).written, 1);
    EXPECT_EQ(reads, 4);

    EXPECT_EQ(liveFields(card), (std::vector<std::string>{"a", "b", "e1", "e2", "e3"}));
    for (OpenNode* n : {&root, &card}) n->key.destroy();
}

}  // namespace
}  // namespace ostrel::test
