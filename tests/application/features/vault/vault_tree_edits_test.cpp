/*
 * Runs the vault tree's edits (create, move, copy, update, delete, restore) against a real
 * repository and checks the result in up to three places: the rows shown, the nodes the tree has
 * cached, and what is stored. A test adds its nodes first and loads the tree afterwards, then
 * waits for each edit through runTask. Where an edit changes the tree in place, a second, freshly
 * loaded tree serves as the yardstick. The session in services->current decides whose vault a tree
 * reads, so tests that change user swap it before they load the next tree.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <thread>

#include "tests/application/features/vault/vault_tree_fixture.h"

namespace ostrel::test {
namespace {

using crypto::NodeType;

class VaultTreeEdits : public VaultTreeTest {
protected:
    // The session has to be open before the root can be read, as rootOf works on the current one.
    void SetUp() override {
        openMaster();
        home = rootOf(*services->current);
    }

    // Reads the tree's own cached copy of the folder, in its cached order, while storedChildren
    // asks the vault. The folder must already be opened in the tree, because the result is
    // dereferenced unchecked.
    std::vector<std::string> cachedChildren(const VaultTree& tree, const std::string& folderId) {
        std::vector<std::string> names;
        for (const crypto::ChildRef& ref : tree.opened(folderId)->payload->children) names.push_back(ref.name);
        return names;
    }

    // The master's home folder, read anew for each test and used as the parent of most top-level
    // nodes.
    OpenNode home;
};

TEST_F(VaultTreeEdits, CreationsRunOneAfterAnotherAndAFailedOneDoesNotStopTheNext) {
    auto tree = loadedTree();
    services->slowRepository = true;
    services->failingRequests = 1;
    // Tasks start as soon as they are called, so all three creations are under way before the
    // first is waited for. The single failing request falls to the first in line.
    QCoro::Task<CreateResult> first = tree->edits().create("First", home.id, NodeType::secret);
    QCoro::Task<CreateResult> second = tree->edits().create("Second", home.id, NodeType::secret);
    QCoro::Task<CreateResult> third = tree->edits().create("Third", home.id, NodeType::folder);

    const CreateResult a = runTask(std::move(first));
    const CreateResult b = runTask(std::move(second));
    const CreateResult c = runTask(std::move(third));
    EXPECT_EQ(a.error, TreeTexts::kCreateFailed);
    EXPECT_FALSE(a.id.has_value());
    ASSERT_TRUE(b.id && c.id);
    EXPECT_FALSE(b.error || c.error);
    // The stored order shows the order of the creations: Second went in before Third, and First
    // left nothing behind.
    EXPECT_EQ(storedChildren(*services->current, home.id), (std::vector<std::string>{"Second", "Third"}));
    EXPECT_EQ(rowNames(tree->state()), (std::vector<std::string>{"Second", "Third"}));
}

TEST_F(VaultTreeEdits, CreateAnswersInTheWordsOfEachFailure) {
    auto kid = std::make_shared<crypto::VaultSession>(addCredential("Kid"));

    // A tree that was never loaded holds no opened node, so even the real home id is refused as a
    // parent.
    VaultTree neverLoaded(services);
    EXPECT_EQ(runTask(neverLoaded.edits().create("x", home.id, NodeType::secret)).error, TreeTexts::kParentNotOpen);

    auto tree = loadedTree();
    services->failingRequests = 1;
    EXPECT_EQ(runTask(tree->edits().create("x", home.id, NodeType::secret)).error, TreeTexts::kCreateFailed);

    // A parent that is gone: the new item goes into the home folder.
    const CreateResult lost = runTask(tree->edits().create("Lost", "0123", NodeType::secret));
    EXPECT_TRUE(lost.id.has_value());
    EXPECT_EQ(storedChildren(*services->current, home.id), (std::vector<std::string>{"Lost"}));

    // A tab of a master vault without any root has nowhere to put it.
    repo->archive().archiveRootNode(std::nullopt, home).key.destroy();
    ProfileVaultTree tab(services, kid->identityId());
    load(tab);
    EXPECT_EQ(runTask(tab.edits().create("x", "", NodeType::secret)).error, TreeTexts::kNoPlaceToAdd);

    // Now the profile's own session is the current one. The same empty parent that the tab refused
    // gets as far as the request here, so the error is the failed request's.
    services->current = kid;
    VaultTree own(services);
    load(own);
    services->failingRequests = 1;
    EXPECT_EQ(runTask(own.edits().create("x", "", NodeType::secret)).error, TreeTexts::kCreateFailed);

    // The session object lives on through kid; what ends the session for the tree is that the
    // services no longer have a current one.
    services->current.reset();
    EXPECT_EQ(runTask(own.edits().create("x", "", NodeType::secret)).error, TreeTexts::kSessionEnded);
}

// The position counts among the shown children once the moved one is taken out: A to 2 in A B C D
// leaves B C D and gives B C A D. A negative position or one past the end puts the node last. In
// storage the hidden X keeps its slot, the third, and the shown children fill the slots around it
// in their new order, giving B C X A D.
TEST_F(VaultTreeEdits, AReorderPlacesTheNodeAndKeepsHiddenChildrenWhereTheyWere) {
    struct Case {
        const char* moved;
        int position;
        std::vector<std::string> shown;
        std::vector<std::string> stored;
    };
    const std::vector<Case> cases = {
        {"A", 2, {"B", "C", "A", "D"}, {"B", "C", "X", "A", "D"}},
        {"D", 0, {"D", "A", "B", "C"}, {"D", "A", "X", "B", "C"}},
        {"B", -1, {"A", "C", "D", "B"}, {"A", "C", "X", "D", "B"}},
        {"B", 99, {"A", "C", "D", "B"}, {"A", "C", "X", "D", "B"}},
    };
    for (const Case& c : cases) {
        // Each case gets a folder of its own, so an earlier move cannot affect a later one. Two
        // cases produce the name "Folder B", which does no harm as the lookups go by id.
        const OpenNode folder = add(std::string("Folder ") + c.moved, NodeType::folder, home);
        std::map<std::string, std::string> ids;
        for (const char* name : {"A", "B", "X", "C", "D"}) ids[name] = add(name, NodeType::secret, folder).id;
        // An archived item stays listed in storage but is not in the tree.
        repo->archive().archiveRootNode(std::nullopt, *storedAs(*services->current, ids["X"])).key.destroy();

        auto tree = loadedTree();
        // Starts from alphabetical order, so that the check for manual order below proves the move
        // itself switched it.
        runTask(tree->setSort(SortOrder::alphabetical, std::nullopt));
        // The same folder is passed as source and destination, which makes the move a reorder.
        runTask(tree->edits().moveNode(folder.id, c.position, folder.id, ids[c.moved]));
        EXPECT_EQ(tree->order(), SortOrder::manual) << c.moved << c.position;
        EXPECT_EQ(cachedChildren(*tree, folder.id), c.shown) << c.moved << c.position;
        EXPECT_EQ(storedChildren(*services->current, folder.id), c.stored) << c.moved << c.position;
    }
}

// A restore and a permanent deletion from the archive leave the tree as a reload would
// show it (the same roots, rows and folder contents), without reloading it: every node
// they did not touch keeps its cache entry.
TEST_F(VaultTreeEdits, ArchiveRestoresAndDeletionsShowWhatAReloadShowsWithoutOne) {
    const OpenNode work = add("Work", NodeType::folder, home);
    const OpenNode bank = add("Bank", NodeType::secret, work);
    const OpenNode mail = add("Mail", NodeType::secret, work);
    const OpenNode shop = add("Shop", NodeType::secret, work);
    const OpenNode old = add("Old", NodeType::folder, home);
    const OpenNode disk = add("Disk", NodeType::secret, old);
    const OpenNode keys = add("Keys", NodeType::folder, home);
    const OpenNode door = add("Door", NodeType::secret, keys);
    const OpenNode car = add("Car", NodeType::secret, keys);
    const OpenNode loose = add("Loose", NodeType::secret, home);
    // Every node of the vault is listed, so the comparison below also notices one that should be
    // absent but is still cached, or the reverse.
    const std::vector<std::string> ids = {home.id, work.id, bank.id, mail.id, shop.id, old.id,
                                          disk.id, keys.id, door.id, car.id, loose.id};
    auto tree = loadedTree();
    // "Old" and all in it archived together; "Mail" and "Keys" each alone (the tree shows
    // "Keys"'s items at the top then).
    runTask(tree->edits().deleteEverywhere({old.id}));
    runTask(tree->edits().deleteSecret(mail.id, work.id));
    runTask(tree->edits().deleteFolder(keys.id, home.id));

    // What the tree holds of each node: absent, or its shown children; then the roots.
    const auto picture = [&](const VaultTree& t) {
        std::vector<std::string> out;
        for (const std::string& id : ids) {
            std::string line = id + ":";
            if (const auto node = t.opened(id)) {
                for (const crypto::ChildRef& ref : node->payload->children) line += ref.name + ",";
            } else {
                line += "absent";
            }
            out.push_back(line);
        }
        for (const auto& root : t.state().roots()) out.push_back("root " + root->payload->name);
        return out;
    };
    // One change and what to check around it. The parentId is read only by the steps that delete;
    // a restore is given the id alone.
    struct Step {
        const char* what;
        std::string id;
        std::string parentId;
        bool restore;
        // A node the step does not touch.
        std::string untouched;
    };
    // The steps build on one another and their order matters. Disk comes back while Old is still
    // archived and stands at the top, and restoring Old in the next step then has to move it back
    // inside. The last two steps archive again what earlier ones restored.
    const std::vector<Step> steps = {
        {"a secret back between its neighbours", mail.id, work.id, true, bank.id},
        {"a secret whose folder is still archived, at the top", disk.id, old.id, true, shop.id},
        {"its folder, the secret back inside", old.id, home.id, true, shop.id},
        {"a folder archived alone, its items back inside", keys.id, home.id, true, bank.id},
        {"an archived secret for good", mail.id, work.id, false, bank.id},
        {"a folder for good, with the items it held", keys.id, home.id, false, shop.id},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (!step.restore) {
            // Archived again first (alone), to be deleted from the archive.
            runTask(tree->edits().deleteSecret(step.id, step.parentId));
        }
        // Takes the address of the cache entry, since equal contents would prove little: a reload
        // would produce those too.
        const OpenNode* before = tree->opened(step.untouched).get();
        ASSERT_NE(before, nullptr);
        if (step.restore) {
            runTask(tree->edits().restoreArchived(step.id));
        } else {
            runTask(tree->edits().permanentlyDeleteArchived(step.id));
        }
        EXPECT_EQ(tree->opened(step.untouched).get(), before);
        // A new tree is loaded after every step, so a difference is reported at the step that
        // caused it and not at the end.
        auto fresh = loadedTree();
        EXPECT_EQ(picture(*tree), picture(*fresh));
        EXPECT_EQ(rowNames(tree->state()), rowNames(fresh->state()));
    }
    // Only Keys was named in the last deletion; Door was inside it and has gone from storage as
    // well.
    EXPECT_FALSE(storedAs(*services->current, door.id).has_value());
}

// Gone holds a and b, and both are deleted everywhere, so the folder is archived too. Kept holds c
// and d, and only c is deleted, so the folder must stay.
TEST_F(VaultTreeEdits, ApplyDeletionsArchivesAFolderOnlyWhenEverySecretGoesEverywhere) {
    const OpenNode gone = add("Gone", NodeType::folder, home);
    const OpenNode kept = add("Kept", NodeType::folder, home);
    const OpenNode a = add("a", NodeType::secret, gone);
    const OpenNode b = add("b", NodeType::secret, gone);
    const OpenNode c = add("c", NodeType::secret, kept);
    add("d", NodeType::secret, kept);
    auto tree = loadedTree();
    // Opens Kept so that its remaining secret gets a row; rowNames indents a child by two spaces,
    // hence "  d" below.
    runTask(tree->toggle(*rowOf(tree->state(), kept.id)));

    // There is no entry for d, and a secret without a choice is left alone. That alone keeps its
    // folder from being archived.
    DeletionChoices choices = {{a.id, {true, {}}}, {b.id, {true, {}}}, {c.id, {true, {}}}};
    runTask(tree->edits().applyDeletions({gone.id, kept.id}, choices));

    EXPECT_TRUE(storedAs(*services->current, gone.id)->payload->archivedAt.has_value());
    EXPECT_FALSE(storedAs(*services->current, kept.id)->payload->archivedAt.has_value());
    EXPECT_TRUE(storedAs(*services->current, c.id)->payload->archivedAt.has_value());
    EXPECT_EQ(rowNames(tree->state()), (std::vector<std::string>{"Kept", "  d"}));
    EXPECT_EQ(tree->opened(a.id), nullptr);
}

// A folder's Delete (answered on its question) takes it and everything in it in one commit,
// made by a worker: a commit per item held the loop for a second on a folder of fifty.
TEST_F(VaultTreeEdits, DeletingAFolderEverywhereCommitsOnceOffTheLoop) {
    const OpenNode folder = add("Old logins", NodeType::folder, home);
    std::vector<std::string> gone{folder.id};
    for (int i = 0; i < 20; ++i) gone.push_back(add("login " + std::to_string(i), NodeType::secret, folder).id);
    const OpenNode kept = add("kept", NodeType::secret, home);
    auto tree = loadedTree();

    std::vector<std::thread::id> commits;
    sqlite3* connection = db->connection().getHandle();
    // The hook is set after the vault is filled, so the commits of the setup are not counted.
    // SQLite calls it on the thread that commits, which is how the worker shows up. It is removed
    // before the checks, as it holds a pointer to the local vector.
    sqlite3_commit_hook(connection, noteCommitThread, &commits);
    runTask(tree->edits().deleteEverywhere({folder.id}));
    sqlite3_commit_hook(connection, nullptr, nullptr);
    for (const std::string& id : gone) EXPECT_TRUE(storedAs(*services->current, id)->payload->archivedAt.has_value());
    EXPECT_FALSE(storedAs(*services->current, kept.id)->payload->archivedAt.has_value());
    // Stops the test here on any other count, since front() on an empty vector is undefined.
    ASSERT_EQ(commits.size(), 1U);
    // The test's own thread runs the event loop, so a different id means the commit was made off
    // it.
    EXPECT_NE(commits.front(), std::this_thread::get_id());
    EXPECT_EQ(rowNames(tree->state()), std::vector<std::string>{"kept"});
}

// A row's Delete archives one record: the tree takes the node out of what it holds instead
// of reading the whole vault again, and shows what a fresh load shows (what the archived
// folder held has no shown parent left and stands at the top).
TEST_F(VaultTreeEdits, DeletingARowShowsWhatAFreshLoadShowsWithoutLoadingAgain) {
    const OpenNode gone = add("Gone", NodeType::folder, home);
    const OpenNode inner = add("Inner", NodeType::folder, gone);
    add("a", NodeType::secret, gone);
    add("b", NodeType::secret, inner);
    const OpenNode kept = add("Kept", NodeType::folder, home);
    const OpenNode c = add("c", NodeType::secret, kept);
    const OpenNode s = add("s", NodeType::secret, home);
    auto tree = loadedTree();
    // A closed folder's children have no rows, so Gone must be opened before Inner can be found
    // and opened.
    runTask(tree->toggle(*rowOf(tree->state(), kept.id)));
    runTask(tree->toggle(*rowOf(tree->state(), gone.id)));
    runTask(tree->toggle(*rowOf(tree->state(), inner.id)));
    // Holding the pointer keeps the node alive, so its address cannot be reused and the comparison
    // at the end means the very same node.
    const std::shared_ptr<const OpenNode> untouched = tree->opened(c.id);
    // What search finds, each node as its id, place and number of fields.
    const auto corpusOf = [](VaultTree& of) {
        std::vector<std::string> entries;
        for (const SearchNode& node : *runTask(of.selection().searchNodes())) {
            entries.push_back(node.id + " " + node.title + " " + node.path + " " +
                              std::to_string(node.fieldLabels.size()));
        }
        // Sorted because only what the search finds is compared, not the order in which it lists
        // it.
        std::sort(entries.begin(), entries.end());
        return entries;
    };

    // Gone goes first, so in both rounds Inner already stands at the top when the fresh tree looks
    // for its row.
    for (const std::string& id : {gone.id, s.id}) {
        runTask(tree->edits().deleteRow(*rowOf(tree->state(), id)));
        auto fresh = loadedTree();
        // The fresh tree starts with its folders closed; opening the same ones makes its rows
        // comparable with those of the edited tree.
        for (const std::string& folder : {kept.id, inner.id}) runTask(fresh->toggle(*rowOf(fresh->state(), folder)));
        EXPECT_EQ(rowNames(tree->state()), rowNames(fresh->state())) << id;
        EXPECT_EQ(corpusOf(*tree), corpusOf(*fresh)) << id;
        EXPECT_EQ(tree->opened(id), nullptr);
        EXPECT_TRUE(storedAs(*services->current, id)->payload->archivedAt.has_value());
    }
    EXPECT_EQ(rowOf(tree->state(), gone.id), nullptr);
    EXPECT_NE(rowOf(tree->state(), inner.id), nullptr);
    // Nothing was loaded again: the cached nodes are the ones from before.
    EXPECT_EQ(tree->opened(c.id), untouched);
}

// Three entries are written to one shared item at times 1, 2 and 3, by the master, another profile
// and the kid. The master reads all three; the kid gets 3 and 1, newest first, without the other
// profile's entry.
TEST_F(VaultTreeEdits, AProfileSeesOnlyTheMastersHistoryAndItsOwn) {
    const OpenNode item = add("Wifi", NodeType::secret, home);
    auto kid = std::make_shared<crypto::VaultSession>(addCredential("Kid"));
    crypto::VaultSession other = addCredential("Other");
    repo->treeWriter().shareNodes({item.id}, *services->current, kid->identityId());

    OpenNode node = *storedAs(*services->current, item.id);
    // The last value marks the master's stamp and is false for both profiles.
    const domain::HistoryStamp masterStamp{"Desk", "Master", services->current->identityId(), true};
    const domain::HistoryStamp kidStamp{"Desk", "Kid", kid->identityId(), false};
    const domain::HistoryStamp otherStamp{"Desk", "Other", other.identityId(), false};
    // Each append returns the updated node, and the next append must start from that one to build
    // on the entry before it.
    node = repo->treeWriter().appendHistory(masterStamp.entry(domain::HistoryAction::edited, 1), node);
    node = repo->treeWriter().appendHistory(otherStamp.entry(domain::HistoryAction::edited, 2), node);
    node = repo->treeWriter().appendHistory(kidStamp.entry(domain::HistoryAction::copied, 3), node);

    auto masterTree = loadedTree();
    EXPECT_EQ(masterTree->edits().historyFor(item.id).size(), 3u);

    services->current = kid;
    auto kidTree = loadedTree();
    std::vector<std::int64_t> times;
    for (const domain::HistoryEntry& entry : kidTree->edits().historyFor(item.id)) times.push_back(entry.at);
    EXPECT_EQ(times, (std::vector<std::int64_t>{3, 1}));
}

// The edits reach a profile tab's own way of deleting a folder: the folder leaves the
// profile and stays in the vault.
TEST_F(VaultTreeEdits, DeletingAFolderInAProfileTabTakesItOnlyFromTheProfile) {
    const auto [shared, wifi, kid] = shareWithKid();

    ProfileVaultTree tab(services, kid->identityId());
    load(tab);
    ASSERT_EQ(rowNames(tab.state()), (std::vector<std::string>{"Shared"}));
    // The empty parent id stands for the top level of the tab, where the shared folder is shown.
    runTask(tab.edits().deleteFolder(shared.id, ""));
    EXPECT_EQ(rowNames(tab.state()), (std::vector<std::string>{}));

    auto masterTree = loadedTree();
    EXPECT_NE(rowOf(masterTree->state(), shared.id), nullptr);
}

TEST_F(VaultTreeEdits, UpdatingWithTheSameNameSavesWithoutReloadAndLeavesSelectionMode) {
    const OpenNode item = add("Mail", NodeType::secret, home);
    auto tree = loadedTree();
    // Selection mode is on and the item ticked before the save, so that there is something for the
    // update to clear.
    runTask(tree->selection().enterSelection());
    tree->selection().toggleSelected(item.id);
    runTask(tree->edits().updateSecret(item.id, home.id, "Mail", std::string("work"), {field("f1", "email", "a@b.c")}));
    EXPECT_FALSE(tree->state().selectionMode());
    EXPECT_TRUE(tree->state().selection().empty());
    // The description is read from the tree's cache and the field count from storage, so the save
    // has to reach both.
    EXPECT_EQ(tree->opened(item.id)->payload->description, "work");
    EXPECT_EQ(storedAs(*services->current, item.id)->fields().size(), 1u);
}

TEST_F(VaultTreeEdits, MovingToManyUsesTheFirstDestinationThatIsNotTheOldParent) {
    const OpenNode one = add("One", NodeType::folder, home);
    const OpenNode two = add("Two", NodeType::folder, home);
    const OpenNode item = add("Mail", NodeType::secret, home);
    auto tree = loadedTree();
    // The home folder comes first in the list but is the old parent, so it is passed over and Two
    // is taken. One is never used.
    runTask(tree->edits().moveToMany({home.id, two.id, one.id}, home.id, item.id));
    EXPECT_EQ(metaOf(*services->current, item.id).parentId, two.id);
}

TEST_F(VaultTreeEdits, CopyingAFolderCopiesItsLiveSubtreeIntoEveryOtherDestination) {
    const OpenNode source = add("Source", NodeType::folder, home);
    const OpenNode inner = add("Inner", NodeType::folder, source);
    add("Deep", NodeType::secret, inner);
    const OpenNode dropped = add("Dropped", NodeType::secret, source);
    // Archived straight through the repository before the tree loads, so the tree never holds
    // Dropped as a live child of Source.
    repo->archive().archiveRootNode(std::nullopt, *storedAs(*services->current, dropped.id)).key.destroy();
    const OpenNode target = add("Target", NodeType::folder, home);
    auto tree = loadedTree();

    const CopyResult copied = runTask(tree->edits().copyTo({home.id, target.id}, home.id, source.id));
    // Home is the folder the source already sits in and gets no copy, which leaves Target. The
    // three copies are Source, Inner and Deep.
    EXPECT_EQ(copied.copies, 3u);
    EXPECT_FALSE(copied.leftAttachments);
    EXPECT_EQ(storedChildren(*services->current, target.id), (std::vector<std::string>{"Source"}));
    // The copy has a new id, so it is looked up by its name under Target.
    const auto copy = repo->treeWriter().liveChildByName("Source", *storedAs(*services->current, target.id),
                                                         *services->current, NodeType::folder);
    ASSERT_TRUE(copy.has_value());
    EXPECT_NE(copy->id, source.id);
    // Inner alone is listed: the archived Dropped was not copied along.
    EXPECT_EQ(storedChildren(*services->current, copy->id), (std::vector<std::string>{"Inner"}));
}

}  // namespace
}  // namespace ostrel::test
