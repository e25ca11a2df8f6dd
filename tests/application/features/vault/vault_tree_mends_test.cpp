// Each test here fails when a write goes through the tree's cached nodes instead of the
// stored rows, or when a cached key outlives its node.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThreadPool>

#include "domain/keys/key_types.h"
#include "tests/application/features/vault/vault_tree_fixture.h"
#include "tests/support/qt/held_pool.h"
#include "tests/support/qt/wait_until.h"

namespace ostrel::test {
namespace {

using crypto::NodeType;

// Starts each test in the master's session and keeps that session in owner, so a test can switch
// the services to a profile, or close the session, and still read storage as the master.
class VaultTreeMends : public VaultTreeTest {
protected:
    void SetUp() override {
        openMaster();
        owner = services->current;
        home = rootOf(*owner);
    }

    // Archived in storage: still listed by its folder, never shown.
    OpenNode archived(const std::string& name, const OpenNode& parent) {
        const OpenNode made = add(name, NodeType::secret, parent);
        // Archives the node alone, with no parent passed, so the folder's link to it stays
        // unmarked. That is why these names appear without a "~" in the stored child lists below.
        // The node is read from storage first, and the key that comes back is destroyed because
        // nothing here uses it.
        repo->archive().archiveRootNode(std::nullopt, *storedAs(*owner, made.id)).key.destroy();
        return *storedAs(*owner, made.id);
    }

    std::shared_ptr<crypto::VaultSession> owner;
    OpenNode home;
};

TEST_F(VaultTreeMends, AProfileRenamingInASharedFolderLeavesTheMastersFolderWhole) {
    // Both rounds run in one vault, hence the different folder names.
    for (const bool folderShared : {false, true}) {
        const OpenNode shared = add(folderShared ? "Shared" : "Path", NodeType::folder, home);
        const OpenNode wifi = add("Wifi", NodeType::secret, shared);
        // Neither this secret nor the archived one is granted to the profile. A folder written
        // back from what the profile's tree shows would lose both links.
        add("Private", NodeType::secret, shared);
        archived("Old", shared);
        auto kid = std::make_shared<crypto::VaultSession>(addCredential("Kid"));
        if (folderShared) {
            // The folder itself with its key, and one item in it.
            grant(*kid, *storedAs(*owner, shared.id), crypto::GrantMeta{"", "Shared", NodeType::folder, 0});
            grant(*kid, wifi, crypto::GrantMeta{shared.id, "Wifi", NodeType::secret, 0});
        } else {
            // Only the item: the folder is known to the profile by name alone.
            repo->treeWriter().shareNodes({wifi.id}, *owner, kid->identityId());
        }

        services->current = kid;
        auto tree = loadedTree();
        runTask(tree->edits().updateSecret(wifi.id, shared.id, "Wifi 5G", std::nullopt, {field("f1", "password", "pw")}));

        // Holding the folder's key, the profile can rename the link as well as the secret. With
        // the item alone, the secret's own payload is renamed but the master's folder keeps the
        // link name "Wifi".
        const std::string link = folderShared ? "Wifi 5G" : "Wifi";
        EXPECT_EQ(storedChildren(*owner, shared.id), (std::vector<std::string>{link, "Private", "Old"}))
            << folderShared;
        EXPECT_EQ(storedAs(*owner, wifi.id)->payload->name, "Wifi 5G");
        // The next round's add() writes with the current session, so it has to be the master's
        // again.
        services->current = owner;
    }
}

TEST_F(VaultTreeMends, TheMastersFolderEditsReorderAndArchiveKeepChildrenTheTreeDoesNotShow) {
    const OpenNode folder = add("Folder", NodeType::folder, home);
    add("Kept", NodeType::secret, folder);
    archived("Hidden", folder);
    archived("Hidden at home", home);
    auto tree = loadedTree();

    // The rename has to reach the link in the home root, and that write must keep "Hidden at
    // home", which the tree does not show.
    runTask(tree->edits().editFolder("work", "Renamed", folder.id, home.id));
    EXPECT_EQ(storedChildren(*owner, home.id), (std::vector<std::string>{"Renamed", "Hidden at home"}));

    // Deleting archives: the row stays readable with its archive time set, and its child list
    // still holds both links, the hidden one included.
    runTask(tree->edits().deleteRow(*rowOf(tree->state(), folder.id)));
    const std::optional<OpenNode> gone = storedAs(*owner, folder.id);
    ASSERT_TRUE(gone.has_value());
    EXPECT_TRUE(gone->payload->archivedAt.has_value());
    EXPECT_EQ(storedChildren(*owner, folder.id), (std::vector<std::string>{"Kept", "Hidden"}));
}

TEST_F(VaultTreeMends, AnEditAfterARevokeIsStillReadableByTheMaster) {
    const OpenNode item = add("Wifi", NodeType::secret, home);
    auto kid = std::make_shared<crypto::VaultSession>(addCredential("Kid"));
    repo->treeWriter().shareNodes({item.id}, *owner, kid->identityId());
    auto tree = loadedTree();

    // Another screen takes the item from the profile: it gets a new key.
    repo->profileAccess().revokeNodeFromProfile(item.id, *owner, kid->identityId());
    // The tree's cached node still has the key from before the revoke. The save must take the key
    // from the stored row, since the master could not read content written under the old one.
    runTask(tree->edits().updateSecret(item.id, home.id, std::nullopt, std::nullopt, {field("f1", "password", "new")}));
    // A second write through the same tree, which must keep the value just saved and again use the
    // new key.
    runTask(tree->edits().recordCopy("Password", item.id));

    const std::optional<OpenNode> stored = storedAs(*owner, item.id);
    ASSERT_TRUE(stored.has_value());
    ASSERT_EQ(stored->fields().size(), 1u);
    EXPECT_EQ(stored->fields().front().value(), "new");
}

TEST_F(VaultTreeMends, ARenamedTopLevelSecretShowsItsNewName) {
    // Made without a parent, so the row stands at the top level and the edit below passes an empty
    // folder id. No folder link carries the new name; it has to come from the node itself.
    const OpenNode loose = make(*owner, "Loose", NodeType::secret, nullptr);
    auto tree = loadedTree();
    ASSERT_NE(rowOf(tree->state(), loose.id), nullptr);

    runTask(tree->edits().updateSecret(loose.id, "", "Renamed", std::nullopt, {}));
    EXPECT_EQ(rowOf(tree->state(), loose.id)->ref.name, "Renamed");
}

TEST_F(VaultTreeMends, ACopyLeavesAttachmentsBehindAndSaysSo) {
    const domain::SecretField photo("f1", domain::KeyTypes::byId("image"), "photo.jpg", std::nullopt, "m1");
    const OpenNode item = repo->treeWriter().createChild("Passport", home, *owner, NodeType::secret,
                                                         {.fields = {photo, field("f2", "password", "pw")}});
    const OpenNode target = add("Target", NodeType::folder, home);
    auto tree = loadedTree();

    const CopyResult copied = runTask(tree->edits().copyTo({target.id}, home.id, item.id));
    EXPECT_TRUE(copied.leftAttachments);
    // Looked up by name inside the target, because the original has the same name in the home
    // root. The target is read again since the node in hand was opened before the copy was made.
    const auto copy =
        repo->treeWriter().liveChildByName("Passport", *storedAs(*owner, target.id), *owner, NodeType::secret);
    ASSERT_TRUE(copy.has_value());
    ASSERT_EQ(copy->fields().size(), 1u);
    // Of f1 (the image) and f2 (the password) only f2 is copied, while the original keeps both.
    EXPECT_EQ(copy->fields().front().id(), "f2");
    EXPECT_EQ(storedAs(*owner, item.id)->fields().size(), 2u);
}

TEST_F(VaultTreeMends, CachedKeysAreDestroyedWhenDroppedAndWhenTheSessionCloses) {
    const OpenNode item = add("Wifi", NodeType::secret, home);
    auto tree = loadedTree();
    // Holding the node keeps it in memory after the cache lets go of it, so its key can be
    // examined. The key must be wiped on dropping, not when the last holder releases the node.
    auto held = tree->opened(item.id);
    ASSERT_FALSE(held->key.destroyed());

    runTask(tree->reload());
    EXPECT_TRUE(held->key.destroyed());

    // The reload cached a fresh node with a live key. The next build finds no session and must
    // destroy that key too.
    held = tree->opened(item.id);
    services->current.reset();
    tree->build();
    EXPECT_TRUE(held->key.destroyed());
}

// The reload after a sync empties the cache on the loop but leaves freeing the old nodes
// to the worker pool; their keys are gone at once all the same.
TEST_F(VaultTreeMends, AReloadAfterASyncFreesTheOldNodesOnThePoolWithTheirKeysAlreadyDestroyed) {
    const OpenNode item = add("Wifi", NodeType::secret, home);
    auto tree = loadedTree();
    runTask(tree->filledIn());
    // Held by the cache alone: a secret inside the home root, not one of the roots.
    const std::weak_ptr<const OpenNode> old = tree->opened(item.id);
    ASSERT_FALSE(old.expired());

    // Keeps jobs on the worker pool from running until release(), which opens a gap between
    // emptying the cache and freeing the nodes.
    HeldPool pool;
    QCoro::Task<void> reloading = tree->reloadAfterSync();
    // A missing item is the sign that the cache was emptied; the reload itself is still unfinished
    // here.
    runLoopUntil([&] { return tree->opened(item.id) == nullptr; });
    ASSERT_EQ(tree->opened(item.id), nullptr);
    // The cache no longer has the node, so what keeps it alive is the freeing job waiting for the
    // pool. Had it been freed on the loop, the pointer would already be expired.
    ASSERT_FALSE(old.expired()) << "freed on the event loop";
    EXPECT_TRUE(old.lock()->key.destroyed());

    pool.release();
    runTask(std::move(reloading));
    // The freeing job may outlast the reload, so without this wait the next check would be a race.
    vaultPool()->waitForDone();
    EXPECT_TRUE(old.expired());
    // The reload has opened the item anew, and wiping the old node's key must not touch the new
    // one.
    ASSERT_NE(tree->opened(item.id), nullptr);
    EXPECT_FALSE(tree->opened(item.id)->key.destroyed());
}

}  // namespace
}  // namespace ostrel::test
