#include <gtest/gtest.h>

#include <algorithm>

#include "tests/application/data/sync/sync_fixture.h"
#include "tests/support/qt/held_pool.h"

namespace ostrel::test {
namespace {

using crypto::NodeType;

class OffLoopMergeTest : public TwoDeviceTest {};

// An edit saved while a merge is being computed on the worker pool survives the merge.
TEST_F(OffLoopMergeTest, AnEditSavedDuringTheMergeIsKept) {
    crypto::VaultSession session = master();
    OpenNode root = rootOf(session);
    OpenNode card = repo->treeWriter().createChild("Card", root, session, NodeType::secret,
                                                   {.fields = {field("a", "password", "one")}});
    makePeer();
    peer->wall.advance(1000);
    OpenNode theirs =
        peer->repo->treeWriter().updateNode({field("a", "password", "one"), field("b", "username", "peer")}, card);
    const crypto::NodeRecord incoming = *peer->dao.readNode(card.id);

    HeldPool pool;
    QCoro::Task<VaultRepository::MergeResult> merging = repo->merge().mergeNodesAsync(session, {incoming}, {});
    // The merge waits for the pool; the person saves an edit meanwhile.
    wall.advance(2000);
    OpenNode edited =
        repo->treeWriter().updateNode({field("a", "password", "one"), field("c", "username", "mine")}, card);
    pool.release();
    EXPECT_EQ(runTask(std::move(merging)).written, 1);

    const crypto::NodePayload merged = stored(card);
    std::vector<std::string> live;
    for (const auto& f : merged.fields) {
        if (!f.contains("x")) live.push_back(f.at("i").get<std::string>());
    }
    std::sort(live.begin(), live.end());
    EXPECT_EQ(live, (std::vector<std::string>{"a", "b", "c"}));
    for (OpenNode* n : {&root, &card, &theirs, &edited}) n->key.destroy();
}

}  // namespace
}  // namespace ostrel::test
