#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <map>

#include "application/features/vault/controller/row_values.h"
#include "domain/keys/key_types.h"
#include "tests/application/data/repositories/statement_count.h"
#include "tests/application/features/vault/vault_tree_fixture.h"
#include "tests/support/qt/held_pool.h"
#include "tests/support/qt/wait_until.h"

namespace ostrel::test {
namespace {

using crypto::NodeType;

// home { Folder { a, b, Sub { c } }, Empty {}, s }
class VaultTreeSelection : public VaultTreeTest {
protected:
    void SetUp() override {
        openMaster();
        home = rootOf(*services->current);
        folder = add("Folder", NodeType::folder, home);
        a = add("a", NodeType::secret, folder).id;
        b = add("b", NodeType::secret, folder).id;
        sub = add("Sub", NodeType::folder, folder);
        c = add("c", NodeType::secret, sub).id;
        empty = add("Empty", NodeType::folder, home).id;
        s = add("s", NodeType::secret, home).id;
        tree = loadedTree();
        runTask(tree->selection().enterSelection());
    }

    std::vector<std::string> selected() const {
        std::vector<std::string> ids = tree->state().selection().toVector();
        std::sort(ids.begin(), ids.end());
        return ids;
    }
    static std::vector<std::string> sorted(std::vector<std::string> ids) {
        std::sort(ids.begin(), ids.end());
        return ids;
    }

    OpenNode home;
    OpenNode folder;
    OpenNode sub;
    std::string a, b, c, empty, s;
    std::unique_ptr<VaultTree> tree;
};

TEST_F(VaultTreeSelection, FoldersRollUpFromTheSecretsBelowThem) {
    struct Step {
        const char* name;
        std::string toggled;
        std::vector<std::string> selection;
        CheckState folderCheck;
        CheckState subCheck;
    };
    const std::vector<Step> steps = {
        {"a folder takes everything below it", folder.id, sorted({folder.id, a, b, sub.id, c}), CheckState::all,
         CheckState::all},
        {"one secret out: its folders drop out, partly checked", c, sorted({a, b}), CheckState::partial,
         CheckState::none},
        {"the last secret back: both folders return", c, sorted({folder.id, a, b, sub.id, c}), CheckState::all,
         CheckState::all},
        {"the folder again: everything below goes", folder.id, {}, CheckState::none, CheckState::none},
        {"secrets one by one", a, {a}, CheckState::partial, CheckState::none},
        {"", b, sorted({a, b}), CheckState::partial, CheckState::none},
        {"the last one brings its folders in", c, sorted({folder.id, a, b, sub.id, c}), CheckState::all,
         CheckState::all},
        {"the last top-level secret leaves the hidden home root out", s, sorted({folder.id, a, b, sub.id, c, s}),
         CheckState::all, CheckState::all},
    };
    for (const Step& step : steps) {
        tree->selection().toggleSelected(step.toggled);
        EXPECT_EQ(selected(), step.selection) << step.name;
        EXPECT_EQ(tree->selection().checkStateOf(folder.id), step.folderCheck) << step.name;
        EXPECT_EQ(tree->selection().checkStateOf(sub.id), step.subCheck) << step.name;
    }
    EXPECT_FALSE(tree->selection().folderSelectable(empty));
    EXPECT_TRUE(tree->selection().folderSelectable(folder.id));
    EXPECT_EQ(tree->selection().checkStateOf(empty), CheckState::none);
}

TEST_F(VaultTreeSelection, SelectAllTakesEveryNodeButFoldersWithoutSecretsAndTheHomeRoot) {
    tree->selection().selectAll();
    EXPECT_EQ(selected(), sorted({folder.id, a, b, sub.id, c, s}));
    tree->selection().deselectAll();
    EXPECT_TRUE(tree->state().selection().empty());
    EXPECT_TRUE(tree->state().selectionMode());
}

TEST_F(VaultTreeSelection, SelectAllThenDeleteLeavesAPlaceToCreateIn) {
    tree->selection().selectAll();
    // The home root given on its own covers nothing.
    const DeletionTargets ofHome = runTask(tree->selection().deleteTargets({home.id}));
    EXPECT_TRUE(ofHome.folderIds.empty() && ofHome.secrets.empty());
    const DeletionTargets targets = runTask(tree->selection().deleteTargets(tree->state().selection().toVector()));
    // The folders ticked; the empty one, which no tick reaches, stays.
    EXPECT_EQ(sorted(targets.folderIds), sorted({folder.id, sub.id}));
    DeletionChoices everywhere;
    for (const SecretTarget& target : targets.secrets) everywhere.push_back({target.id, {true, {}}});
    runTask(tree->edits().applyDeletions(targets.folderIds, everywhere));

    EXPECT_FALSE(storedAs(*services->current, home.id)->payload->archivedAt.has_value());
    EXPECT_FALSE(storedAs(*services->current, empty)->payload->archivedAt.has_value());
    const CreateResult made = runTask(tree->edits().create("After", home.id, NodeType::secret));
    EXPECT_TRUE(made.id.has_value()) << made.error.value_or("");

    // Deleting the selection directly spares the home root too.
    runTask(tree->selection().enterSelection());
    tree->selection().selectAll();
    runTask(tree->edits().deleteSelected());
    EXPECT_FALSE(storedAs(*services->current, home.id)->payload->archivedAt.has_value());
    EXPECT_TRUE(runTask(tree->edits().create("Again", home.id, NodeType::secret)).id.has_value());
}

// A folder deleted everywhere goes with everything below it in one commit, however many
// secrets it holds; what a profile only loses follows apart.
TEST_F(VaultTreeSelection, DeletingAFolderEverywhereIsOneCommit) {
    const DeletionTargets targets = runTask(tree->selection().deleteTargets({folder.id}));
    ASSERT_EQ(targets.secrets.size(), 3u);
    DeletionChoices everywhere;
    for (const SecretTarget& target : targets.secrets) everywhere.push_back({target.id, {true, {}}});
    int commits = 0;
    const std::uint64_t hook = repo->setOnChange([&] { ++commits; });
    runTask(tree->edits().applyDeletions(targets.folderIds, everywhere));
    repo->clearOnChange(hook);
    EXPECT_EQ(commits, 1);
    for (const std::string& id : {folder.id, sub.id, a, b, c}) {
        EXPECT_TRUE(storedAs(*services->current, id)->payload->archivedAt.has_value()) << id;
    }
    EXPECT_FALSE(storedAs(*services->current, s)->payload->archivedAt.has_value());
    EXPECT_EQ(rowNames(tree->state()), (std::vector<std::string>{"Empty", "s"}));
}

TEST_F(VaultTreeSelection, DeleteTargetsAreSortedByNameWithTheirPathBelowHome) {
    add("Beta", NodeType::secret, sub);
    const Profile kid =
        runTask(repo->profileAccess().createProfile(*services->current, "Kid", "person", "", crypto::PasswordSecret("kid's password")));
    repo->treeWriter().shareNodes({b, c}, *services->current, kid.id);
    runTask(tree->reload());
    const DeletionTargets targets = runTask(tree->selection().deleteTargets({folder.id, s}));
    std::vector<std::string> listed;
    for (const SecretTarget& target : targets.secrets) {
        std::string profiles;
        for (const Profile& profile : target.profiles) profiles += " +" + profile.name;
        listed.push_back(target.title + " @ " + target.path + profiles);
    }
    EXPECT_EQ(listed, (std::vector<std::string>{"a @ Folder", "b @ Folder +Kid", "Beta @ Folder / Sub",
                                                "c @ Folder / Sub +Kid", "s @ "}));
    EXPECT_EQ(targets.folderIds, (std::vector<std::string>{folder.id, sub.id}));
}

// Ten thousand targets put in order held the loop for frames: the order is made on the
// worker pool, and the answer waits for it while the loop goes on.
TEST_F(VaultTreeSelection, DeleteTargetsArePutInOrderOnThePool) {
    auto held = std::make_unique<HeldPool>();
    QCoro::Task<DeletionTargets> asking = tree->selection().deleteTargets({folder.id});
    pumpEvents();
    EXPECT_FALSE(asking.isReady());
    held.reset();
    const DeletionTargets targets = runTask(std::move(asking));
    EXPECT_EQ(targets.secrets.size(), 3U);
}

TEST_F(VaultTreeSelection, SharingAFolderAndASecretInItSendsTheFolderOnly) {
    runTask(tree->toggle(*rowOf(tree->state(), folder.id)));
    EXPECT_EQ(runTask(tree->selection().prepareShare({folder.id, a, s})), (std::vector<std::string>{folder.id, s}));
}

TEST_F(VaultTreeSelection, AddingToAProfileAnswersInWordsAndSharesWithPaths) {
    auto kid = std::make_shared<crypto::VaultSession>(addCredential("Kid"));
    EXPECT_EQ(runTask(tree->selection().addSelectedToProfile(kid->identityId(), std::nullopt)), TreeTexts::kNothingSelected);
    tree->selection().toggleSelected(empty);
    EXPECT_EQ(runTask(tree->selection().addSelectedToProfile(kid->identityId(), std::nullopt)), TreeTexts::kNothingToShare);
    tree->selection().toggleSelected(empty);

    tree->selection().toggleSelected(c);
    EXPECT_EQ(runTask(tree->selection().selectionSharePath()),
              (std::vector<VaultRepository::AncestorFolder>{{sub.id, "Sub"}, {folder.id, "Folder"}}));
    tree->selection().toggleSelected(a);
    EXPECT_TRUE(runTask(tree->selection().selectionSharePath()).empty());
    EXPECT_EQ(runTask(tree->selection().addSelectedToProfile(kid->identityId(), std::nullopt)), std::nullopt);
    EXPECT_FALSE(tree->state().selectionMode());

    services->current = kid;
    auto kidTree = loadedTree();
    runTask(kidTree->selection().enterSelection());
    kidTree->selection().selectAll();
    EXPECT_EQ(runTask(kidTree->selection().addSelectedToProfile(kid->identityId(), std::nullopt)), TreeTexts::kOnlyMaster);
}

TEST_F(VaultTreeSelection, SearchListsEveryLinkOnceWithItsFolderPath) {
    // A secret with fields two folders down, and a link archived at the top.
    const OpenNode deep = add("Deep", NodeType::folder, sub);
    const OpenNode card = add("card", NodeType::secret, deep);
    repo->treeWriter().updateNode({domain::SecretField("f0", domain::KeyTypes::byId("password"), "hunter2hunter2"),
                                   domain::SecretField("f1", domain::KeyTypes::byId("other"), "a note", "Note")},
                                  *storedAs(*services->current, card.id), {});
    const std::string gone = add("gone", NodeType::secret, home).id;
    auto fresh = loadedTree();
    runTask(fresh->edits().deleteRow(*rowOf(fresh->state(), gone)));
    runTask(fresh->filledIn());

    const auto corpus = runTask(fresh->selection().searchNodes());
    std::map<std::string, std::string> entries;
    for (const SearchNode& node : *corpus) {
        std::string labels;
        for (const std::string& label : node.fieldLabels) labels += " +" + label;
        EXPECT_TRUE(entries.emplace(node.title, node.path + labels).second) << node.title << " listed twice";
    }
    EXPECT_EQ(entries, (std::map<std::string, std::string>{{"Folder", "Top level"},
                                                           {"a", "Folder"},
                                                           {"b", "Folder"},
                                                           {"Sub", "Folder"},
                                                           {"c", "Folder / Sub"},
                                                           {"Deep", "Folder / Sub"},
                                                           {"card", "Folder / Sub / Deep +Password +Note"},
                                                           {"Empty", "Top level"},
                                                           {"s", "Top level"}}));
    // The next keystroke gets the same corpus.
    EXPECT_EQ(runTask(fresh->selection().searchNodes()), corpus);
    EXPECT_EQ(fresh->selection().iconOf(home.id), "");
}

// Made on the loop, the corpus's parents, folder paths and one entry per link held the
// window for a third of a second at 100,000 items. The loop now only hands the cached
// nodes to a worker: with the pool held, the search waits while the loop goes on, and
// what the loop made meanwhile is a pointer a node, not the corpus.
TEST_F(VaultTreeSelection, TheSearchCorpusIsMadeOnThePoolWhileTheLoopGoesOn) {
    constexpr std::size_t kItems = 1000;
    for (std::size_t i = 0; i < kItems; ++i) add("item " + std::to_string(i), NodeType::secret, folder);
    auto fresh = loadedTree();
    runTask(fresh->filledIn());
    pumpEvents();
    auto held = std::make_unique<HeldPool>();
    const auto before = static_cast<std::int64_t>(mallinfo2().uordblks);
    QCoro::Task<std::shared_ptr<const std::vector<SearchNode>>> asking = fresh->selection().searchNodes();
    // A second keystroke meanwhile waits for the same corpus.
    QCoro::Task<std::shared_ptr<const std::vector<SearchNode>>> again = fresh->selection().searchNodes();
    pumpEvents();
    EXPECT_FALSE(asking.isReady());
    const std::int64_t made = static_cast<std::int64_t>(mallinfo2().uordblks) - before;
    EXPECT_LT(made / static_cast<std::int64_t>(kItems), 2 * std::int64_t{sizeof(std::shared_ptr<const OpenNode>)})
        << made << " bytes on the loop";
    held.reset();
    const auto corpus = runTask(std::move(asking));
    EXPECT_EQ(corpus->size(), kItems + 7);
    EXPECT_EQ(runTask(std::move(again)), corpus);
}

// The search asks each link's folder path. It used to get them from the parent index over
// the whole cache, which made it and the icon index beside it (two copied ids for every
// link in the vault) and kept both as long as the tree stood: they held more than the
// corpus itself. What the search holds is the corpus: its entries and their ids.
TEST_F(VaultTreeSelection, TheSearchCorpusHoldsLittleMoreThanItsEntries) {
    constexpr int kItems = 400;
    for (int i = 0; i < kItems; ++i) add("item " + std::to_string(i), NodeType::secret, folder);
    auto fresh = loadedTree();
    runTask(fresh->filledIn());
    pumpEvents();
    const std::size_t before = mallinfo2().uordblks;
    const auto corpus = runTask(fresh->selection().searchNodes());
    pumpEvents();
    const std::size_t held = mallinfo2().uordblks - before;
    ASSERT_GE(corpus->size(), std::size_t{kItems});
    // An entry is its struct and its id (the titles and paths are short); the two indexes
    // cost some 350 bytes a link more.
    const std::size_t entry = sizeof(SearchNode) + corpus->front().id.size() + 1;
    EXPECT_LT(held / corpus->size(), entry + 120) << "entry " << entry << ", held " << held / corpus->size();
}

TEST_F(VaultTreeSelection, RowValuesAreAskedOnlyWhenTheRowsChange) {
    auto kid = std::make_shared<crypto::VaultSession>(addCredential("Kid"));
    VaultRepositoryTestAccess::listProfile(*repo, *services->current, Profile{kid->identityId(), "Kid"});
    repo->treeWriter().shareNodes({s}, *services->current, kid->identityId());
    bool show = false;
    auto chips = makeProfileChips(*tree, services, [&] { return show; });
    EXPECT_TRUE(chips->value().empty());

    show = true;
    chips->refresh();
    pumpEvents();
    EXPECT_EQ(chips->value(), (RowValues::Map{{s, {"Kid"}}}));
    const int asked = chips->asked();

    tree->selection().toggleSelected(a);
    tree->selection().toggleSelected(a);
    tree->reveal(s);
    runTask(tree->toggle(*rowOf(tree->state(), folder.id)));
    pumpEvents();
    EXPECT_EQ(chips->asked(), asked + 1);

    services->current = kid;
    load(*tree);
    pumpEvents();
    EXPECT_TRUE(chips->value().empty());
}

// Who else can open each secret is read once for the whole delete plan: read a batch of
// secrets at a time, a select-all read the grants of every secret over and over.
TEST_F(VaultTreeSelection, TheDeletePlanReadsWhatProfilesHoldOnceWhateverItsSize) {
    const crypto::VaultSession kid = addCredential("Kid");
    VaultRepositoryTestAccess::listProfile(*repo, *services->current, Profile{kid.identityId(), "Kid"});
    const OpenNode many = add("Many", NodeType::folder, home);
    std::vector<std::string> ids;
    for (int i = 0; i < 130; ++i) ids.push_back(add("m" + std::to_string(i), NodeType::secret, many).id);
    repo->treeWriter().shareNodes({ids[0], ids.back(), s}, *services->current, kid.identityId());
    tree = loadedTree();
    runTask(tree->openAll());

    const auto planned = [&](const std::string& nodeId, int& grantReads) {
        const StatementCount reads(*db, "FROM grants");
        DeletionTargets targets = runTask(tree->selection().deleteTargets({nodeId}));
        grantReads = reads.count();
        return targets;
    };
    int forOne = 0;
    int forMany = 0;
    const DeletionTargets one = planned(s, forOne);
    const DeletionTargets all = planned(many.id, forMany);
    EXPECT_EQ(forMany, forOne);
    ASSERT_EQ(one.secrets.size(), 1U);
    EXPECT_EQ(one.secrets.front().profiles, (std::vector<Profile>{Profile{kid.identityId(), "Kid"}}));
    ASSERT_EQ(all.secrets.size(), ids.size());
    for (const SecretTarget& target : all.secrets) {
        const bool shared = target.id == ids[0] || target.id == ids.back();
        EXPECT_EQ(target.profiles.size(), shared ? 1U : 0U) << target.title;
    }
}

// After a write the placements cover the whole vault again: the index they read is built
// on the pool before they are asked, never in place on the loop.
TEST_F(VaultTreeSelection, LinkedPathsAfterAWriteReadAnIndexBuiltOffTheLoop) {
    repo->reads().models().setTreeIndexInPlaceMost(0);
    auto paths = makeLinkedPaths(*tree, services);
    ASSERT_TRUE(runLoopUntil([&] { return paths->asked() > 0; }));
    EXPECT_EQ(paths->value().at(s), std::vector<std::string>{"Top level"});
    const int asked = paths->asked();

    runTask(tree->edits().deleteRow(*rowOf(tree->state(), s)));
    ASSERT_TRUE(runLoopUntil([&] { return paths->asked() > asked; }));
    EXPECT_FALSE(paths->value().contains(s));
    EXPECT_TRUE(paths->value().contains(folder.id));
    EXPECT_EQ(repo->reads().models().treeIndexesBuiltInPlace(), 0U);
}

}  // namespace
}  // namespace ostrel::test
