/*
 * Checks how a list of chosen ids becomes the payload that is sent to another device. The fixture
 * stores a small vault, loads it as a tree and hands that tree to the sharing services. The build
 * drops repeats and items already covered by a chosen folder, leaves out archived items and
 * deleted fields, and reads from storage what the tree does not hold. Tests that change stored
 * records must reload the tree or take it away before building, or the old content would be used.
 */
#include <gtest/gtest.h>

#include "tests/application/features/sharing/controller/sharing_fixture.h"

namespace ostrel::test {
namespace {

class ShareBuilderTest : public SharingTest {
protected:
    // Stores Work with Mail inside it, and beside it Bank, Phone without fields and Empty without
    // children. The reload comes last so that the tree includes all of them.
    void SetUp() override {
        openVault();
        const OpenNode root = home();
        work = folderIn(root, "Work", "work");
        mail = secretIn(work, "Mail", {field("f1", "username", "ann"), field("f2", "password", "pw")}, "inbox");
        bank = secretIn(root, "Bank", {field("f3", "password", "1234")});
        phone = secretIn(root, "Phone");
        empty = folderIn(root, "Empty");
        reload();
    }
    // The services get a plain pointer while the fixture holds the tree, so both must be replaced
    // together or the services would keep pointing at the old one.
    void reload() {
        tree = loadedTree();
        sharingServices->tree = tree.get();
    }
    // Gives no value when there is nothing to send. The optional counter receives the number of
    // ids that could not be read.
    std::optional<link::SharePayload> build(std::vector<std::string> ids, std::size_t* unreadable = nullptr) {
        return runTask(sharing->session().buildSharePayload(std::move(ids), unreadable));
    }
    static std::vector<std::string> names(const std::vector<link::ShareNode>& nodes) {
        std::vector<std::string> out;
        for (const link::ShareNode& n : nodes) out.push_back(n.name);
        return out;
    }
    // Marks the item's own record. The loaded tree does not show it until reload() is called.
    void archive(const OpenNode& node) {
        crypto::NodePayload payload = stored(node);
        payload.archivedAt = 5;
        rewrite(node, payload);
    }

    OpenNode work, mail, bank, phone, empty;
};

TEST_F(ShareBuilderTest, BuildsOneNodePerTopLevelItem) {
    struct Case {
        const char* what;
        std::vector<std::string> ids;
        std::vector<std::string> topLevel;
        link::ShareScope scope;
    };
    // In the first row Mail is chosen before Work, yet it travels inside Work and gets no node of
    // its own. Otherwise the order of the ids is kept. One folder among the top-level items is
    // enough for the folder scope, even when it is empty.
    const std::vector<Case> cases = {
        {"a folder and a secret inside it: the folder once", {mail.id, work.id}, {"Work"}, link::ShareScope::folder},
        {"an id given twice is sent once", {bank.id, bank.id}, {"Bank"}, link::ShareScope::secrets},
        {"loose secrets", {bank.id, phone.id, mail.id}, {"Bank", "Phone", "Mail"}, link::ShareScope::secrets},
        {"a folder among secrets makes it a folder share", {bank.id, empty.id}, {"Bank", "Empty"},
         link::ShareScope::folder},
    };
    for (const Case& c : cases) {
        const std::optional<link::SharePayload> payload = build(c.ids);
        ASSERT_TRUE(payload) << c.what;
        EXPECT_EQ(names(payload->nodes), c.topLevel) << c.what;
        EXPECT_EQ(payload->scope, c.scope) << c.what;
        EXPECT_EQ(payload->senderName, "Desk");
        EXPECT_EQ(payload->sentAt, 1'700'000'000'000);
        EXPECT_FALSE(payload->note);
    }
}

TEST_F(ShareBuilderTest, CarriesNamesIconsDescriptionsAndLiveFields) {
    const std::optional<link::SharePayload> payload = build({work.id, empty.id});
    ASSERT_TRUE(payload);
    const link::ShareNode& folder = payload->nodes.at(0);
    EXPECT_EQ(folder.type, "folder");
    EXPECT_EQ(folder.icon, "work");
    ASSERT_EQ(folder.children.size(), 1u);
    const link::ShareNode& secret = folder.children.front();
    EXPECT_EQ(secret.type, "secret");
    EXPECT_EQ(secret.description, "inbox");
    ASSERT_EQ(secret.fields.size(), 2u);
    EXPECT_EQ(secret.fields[0]["v"], "ann");
    EXPECT_EQ(secret.fields[1]["k"], "password");
    // An empty folder goes without "c"; a secret without fields without "f".
    const link::Json emptyJson = payload->nodes.at(1).toJson();
    EXPECT_FALSE(emptyJson.contains("c"));
    EXPECT_FALSE(build({phone.id})->nodes.front().toJson().contains("f"));
}

TEST_F(ShareBuilderTest, LeavesOutArchivedItemsAndDeletedFields) {
    const OpenNode old = secretIn(work, "Old");
    archive(old);
    // Opened again by id to get a current copy whose fields can be passed to the update.
    OpenNode current =
        *repo->reads().openChild(crypto::ChildRef{mail.id, "", crypto::NodeType::secret}, *services->current);
    repo->treeWriter().updateNode({current.fields().front()}, current);  // the password becomes a deletion mark
    archive(phone);
    reload();

    // Phone is archived in its own record, so choosing it directly does not bring it back. Work
    // still goes, without Old.
    const std::optional<link::SharePayload> payload = build({work.id, phone.id});
    ASSERT_TRUE(payload);
    EXPECT_EQ(names(payload->nodes), std::vector<std::string>{"Work"});
    EXPECT_EQ(names(payload->nodes.front().children), std::vector<std::string>{"Mail"});
    EXPECT_EQ(payload->nodes.front().children.front().fields.size(), 1u);

    // Nothing readable at all: no payload.
    EXPECT_FALSE(build({phone.id}));
}

// A folder can mark a child archived in its own list (as a synced folder does) while the
// child's own record is not: the folder goes without it, and the child chosen by itself is
// sent on its own.
TEST_F(ShareBuilderTest, AChildMarkedArchivedInItsFolderIsLeftOutOfTheFolderOnly) {
    const OpenNode old = secretIn(work, "Old", {field("f4", "password", "old")});
    crypto::NodePayload folder = stored(work);
    // Taken by reference so that the mark lands in the folder payload written below. The record of
    // Old itself is left alone.
    for (crypto::ChildRef& ref : folder.children) {
        if (ref.id == old.id) ref.archivedAt = 5;
    }
    rewrite(work, folder);
    reload();

    const std::optional<link::SharePayload> payload = build({work.id});
    ASSERT_TRUE(payload);
    EXPECT_EQ(names(payload->nodes.front().children), std::vector<std::string>{"Mail"});

    const std::optional<link::SharePayload> both = build({work.id, old.id});
    ASSERT_TRUE(both);
    // Old lies inside Work but does not travel with it, so it is not dropped as already covered
    // and becomes a second top-level node.
    EXPECT_EQ(names(both->nodes), (std::vector<std::string>{"Work", "Old"}));
    EXPECT_EQ(names(both->nodes.front().children), std::vector<std::string>{"Mail"});
}

TEST_F(ShareBuilderTest, OpensItemsTheTreeHasNotOpenedAndCountsWhatCannotBeRead) {
    sharingServices->tree = nullptr;  // nothing cached: everything is opened from storage
    // Starts at a wrong value to show that the build sets the count instead of adding to it: the
    // result is 1, for the unknown id, and not 100.
    std::size_t unreadable = 99;
    const std::optional<link::SharePayload> payload = build({work.id, "no-such-node", bank.id}, &unreadable);
    ASSERT_TRUE(payload);
    EXPECT_EQ(names(payload->nodes), (std::vector<std::string>{"Work", "Bank"}));
    EXPECT_EQ(payload->nodes.front().children.size(), 1u);
    EXPECT_EQ(unreadable, 1u);
}

TEST_F(ShareBuilderTest, AFolderThatContainsItselfEnds) {
    const OpenNode inner = folderIn(work, "Inner");
    crypto::NodePayload payload = stored(inner);
    // Makes a ring: Work holds Inner, and Inner holds Work.
    payload.children.push_back(crypto::ChildRef{work.id, "Work", crypto::NodeType::folder});
    rewrite(inner, payload);
    sharingServices->tree = nullptr;  // read the rewritten folder from storage

    const std::optional<link::SharePayload> built = build({work.id});
    ASSERT_TRUE(built);
    const link::ShareNode& folder = built->nodes.front();
    EXPECT_EQ(names(folder.children), (std::vector<std::string>{"Mail", "Inner"}));
    // The walk stops where Work would appear for the second time. Inner is still sent, but with no
    // children, so the payload stays finite and can be encoded.
    EXPECT_TRUE(folder.children.at(1).children.empty());
    EXPECT_NO_THROW(built->encode());
}

TEST_F(ShareBuilderTest, NothingWithoutAnOpenSession) {
    // The tree is still set, so the missing session alone is what prevents a payload.
    services->current.reset();
    EXPECT_FALSE(build({bank.id}));
}

}  // namespace
}  // namespace ostrel::test
