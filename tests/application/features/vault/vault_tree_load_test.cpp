/*
 * Checks how a tree gets from a session to published rows: loading, later repairs, overtaken or
 * disposed work, revealing and toggling. Most checks follow one path: build() starts a load that
 * finishes on the event loop, and the state is read after it. Where silence is the expected
 * result, the test first gives the loop time to prove it. Signal spies are attached only after the
 * initial load, so they count just the action under test.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "application/features/vault/controller/vault_tree_loading.h"
#include "tests/application/features/vault/vault_tree_fixture.h"

namespace ostrel::test {
namespace {

using crypto::NodeType;

class VaultTreeLoad : public VaultTreeTest {};

TEST_F(VaultTreeLoad, EmptyWithoutASessionThenLoadingThenTheHomeRootsChildren) {
    VaultTree tree(services);
    EXPECT_TRUE(tree.build().isEmpty());
    EXPECT_FALSE(tree.state().loading());

    openMaster();
    const OpenNode home = rootOf(*services->current);
    add("Mail", NodeType::secret, home);
    add("Bank", NodeType::folder, home);

    // The second build picks up the session opened since the first one. Its returned state is
    // already loading, and so is not empty though it has no rows yet.
    const VaultTreeState building = tree.build();
    EXPECT_TRUE(building.loading());
    EXPECT_FALSE(building.isEmpty());
    // The load waits for a later turn of the event loop.
    EXPECT_TRUE(tree.state().loading());

    runTask(tree.loaded());
    EXPECT_FALSE(tree.state().loading());
    EXPECT_EQ(tree.state().homeRootId(), home.id);
    // Rows keep the order in which the children were added; an alphabetical list would put Bank
    // first.
    EXPECT_EQ(rowNames(tree.state()), (std::vector<std::string>{"Mail", "Bank"}));
    EXPECT_TRUE(tree.expanded().contains(home.id));
}

TEST_F(VaultTreeLoad, RepairsRunOnlyOnThePlainTreeAfterALoadWithoutError) {
    // A profile holding one item: the first load of its own tree re-grants it to the
    // master and asks for a sync.
    crypto::VaultSession owner = master();
    const OpenNode item = make(owner, "Wifi", NodeType::secret, nullptr);
    auto kid = std::make_shared<crypto::VaultSession>(addCredential("Kid"));
    grant(*kid, item, crypto::GrantMeta{"", "Wifi", NodeType::secret, 0});

    struct Case {
        const char* name;
        bool tab;
        bool broken;
        int syncs;
    };
    // The three cases share one vault, so the plain tree comes last: its repair re-grants the
    // item, and the earlier cases must run while that grant is still missing.
    for (const Case& c : {Case{"profile tab", true, false, 0}, Case{"failed load", false, true, 0},
                          Case{"plain tree", false, false, 1}}) {
        services->syncs = 0;
        services->brokenRepository = c.broken;
        std::unique_ptr<VaultTree> tree;
        if (c.tab) {
            openMaster();
            tree = std::make_unique<ProfileVaultTree>(services, kid->identityId());
        } else {
            services->current = kid;
            tree = std::make_unique<VaultTree>(services);
        }
        load(*tree);
        // Repairs start only after a delay. Without waiting past it, the two cases expecting 0
        // syncs would pass even if a repair were on its way.
        pumpEvents(VaultTreeLoading::kRepairDelay + std::chrono::milliseconds(100));
        EXPECT_EQ(tree->state().error().has_value(), c.broken) << c.name;
        EXPECT_EQ(services->syncs, c.syncs) << c.name;
    }
}

TEST_F(VaultTreeLoad, AProfileSessionShowsItsOnlyRootExpandedAndATabHidesNothing) {
    openMaster();
    const auto [shared, wifi, kid] = shareWithKid();

    // The master's tab on the profile lists Shared as a collapsed row and has no home root. In the
    // profile's own session the same folder is the home root, yet it still appears as a row and
    // starts expanded.
    ProfileVaultTree tab(services, kid->identityId());
    load(tab);
    EXPECT_EQ(rowNames(tab.state()), (std::vector<std::string>{"Shared"}));
    EXPECT_FALSE(tab.state().homeRootId().has_value());

    services->current = kid;
    VaultTree own(services);
    load(own);
    EXPECT_EQ(own.state().homeRootId(), shared.id);
    EXPECT_EQ(rowNames(own.state()), (std::vector<std::string>{"Shared", "  Wifi"}));
}

TEST_F(VaultTreeLoad, DisposalOrANewBuildMidwayPublishesNothing) {
    openMaster();
    auto tree = loadedTree();
    services->slowRepository = true;
    QSignalSpy published(tree.get(), &VaultTree::changed);

    // The task starts at once, but the slow repository holds it past this turn of the loop. The
    // disposal below therefore lands in the middle of the sort, and finishing the task must not
    // publish.
    QCoro::Task<void> sorting = tree->setSort(SortOrder::recentlyUsed, std::nullopt);
    tree->dispose();
    runTask(std::move(sorting));
    EXPECT_EQ(published.count(), 0);

    // A load overtaken by a later build (the session changed) leaves the later state.
    auto second = loadedTree();
    second->build();
    services->current.reset();
    // With the session gone this build yields the empty state at once, while the load from the
    // build before is still pending. Pumping events lets that load resume, and it must not put its
    // rows back.
    second->build();
    pumpEvents();
    EXPECT_TRUE(second->state().isEmpty());
    EXPECT_FALSE(second->state().loading());
}

TEST_F(VaultTreeLoad, RevealExpandsThePathAndMarksTheRowOnce) {
    openMaster();
    const OpenNode home = rootOf(*services->current);
    const OpenNode outer = add("Outer", NodeType::folder, home);
    const OpenNode inner = add("Inner", NodeType::folder, outer);
    const OpenNode deep = add("Deep", NodeType::secret, inner);
    auto tree = loadedTree();
    EXPECT_EQ(rowNames(tree->state()), (std::vector<std::string>{"Outer"}));

    // The rows are checked without running a task, so the path must open within the call. The
    // target's own id joins the expanded set too, although it is a secret.
    tree->reveal(deep.id);
    EXPECT_EQ(rowNames(tree->state()), (std::vector<std::string>{"Outer", "  Inner", "    Deep"}));
    EXPECT_EQ(tree->state().revealTarget(), deep.id);
    EXPECT_TRUE(tree->expanded().contains(deep.id));

    QSignalSpy published(tree.get(), &VaultTree::changed);
    tree->revealHandled();
    // The first call clears the target and publishes; this one finds nothing to clear, so the
    // count stays at 1.
    tree->revealHandled();
    EXPECT_EQ(published.count(), 1);
    EXPECT_FALSE(tree->state().revealTarget().has_value());
}

TEST_F(VaultTreeLoad, ToggleCollapsesAndExpandsButOpensNothingUnderAnUnknownParent) {
    openMaster();
    const OpenNode home = rootOf(*services->current);
    const OpenNode folder = add("Folder", NodeType::folder, home);
    add("Inside", NodeType::secret, folder);
    auto tree = loadedTree();
    // Copied, because toggling replaces the state's rows. The copy says collapsed for both
    // toggles, yet the second one collapses the folder, so the tree must go by its own expanded
    // set and not by the row it is handed.
    const TreeRow row = *rowOf(tree->state(), folder.id);

    runTask(tree->toggle(row));
    EXPECT_EQ(rowNames(tree->state()), (std::vector<std::string>{"Folder", "  Inside"}));
    runTask(tree->toggle(row));
    EXPECT_EQ(rowNames(tree->state()), (std::vector<std::string>{"Folder"}));

    QSignalSpy published(tree.get(), &VaultTree::changed);
    // The parent id belongs to no node in the vault, so the row cannot be opened through it. The
    // toggle must neither publish nor leave the id behind in the expanded set.
    TreeRow stranger{crypto::ChildRef{"f00d", "Stranger", NodeType::folder}, 1, "beef", false};
    runTask(tree->toggle(stranger));
    EXPECT_EQ(published.count(), 0);
    EXPECT_FALSE(tree->expanded().contains("f00d"));
}

}  // namespace
}  // namespace ostrel::test
