// One copy of each payload for the read model, the views made from it and the nodes handed
// out: every holder points at the same payload, and an edit through one holder is its own.
#include "tests/application/data/repositories/repository_fixture.h"

namespace ostrel::test {
namespace {

using crypto::NodeType;

class SharedPayloadTest : public RepositoryTest {
protected:
    void SetUp() override {
        session.emplace(master());
        root = rootOf(*session);
        work = repo->treeWriter().createChild("Work", root, *session, NodeType::folder);
        mail = repo->treeWriter().createChild("Mail", work, *session, NodeType::secret,
                                              {.fields = {field("f0", "password", "hunter2")}});
        bank = repo->treeWriter().createChild("Bank", root, *session, NodeType::secret);
    }
    void TearDown() override {
        for (OpenNode* node : {&root, &work, &mail, &bank}) node->key.destroy();
    }

    std::optional<crypto::VaultSession> session;
    OpenNode root;
    OpenNode work;
    OpenNode mail;
    OpenNode bank;
};

// Every view, the first and each reload, and every node handed out by id share the read
// model's payloads: a view of ten thousand secrets no longer holds each one twice.
TEST_F(SharedPayloadTest, ViewsAndNodesHandedOutShareTheReadModelsPayloads) {
    const ProfileView first = repo->reads().buildProfileView(*session);
    const ProfileView reloaded = repo->reads().buildProfileView(*session);
    const SessionReadModel& model = repo->reads().readModel(*session);
    for (const std::string& id : {root.id, work.id, mail.id, bank.id}) {
        const OpenedGrant* entry = model.find(id);
        ASSERT_TRUE(entry != nullptr && entry->readable()) << id;
        ASSERT_NE(first.find(id), nullptr) << id;
        ASSERT_NE(reloaded.find(id), nullptr) << id;
        // Folders too: each shows exactly the children it stores.
        EXPECT_EQ(&first.find(id)->payload.get(), entry->payload.get()) << first.find(id)->payload->name;
        EXPECT_TRUE(reloaded.find(id)->payload.sharesWith(first.find(id)->payload)) << id;
        std::optional<OpenNode> opened = repo->reads().openChild({id, "", NodeType::secret, "", std::nullopt, 0}, *session);
        ASSERT_TRUE(opened.has_value()) << id;
        EXPECT_EQ(&opened->payload.get(), entry->payload.get()) << id;
        opened->key.destroy();
    }
}

// An edit through one holder (a node handed out, a clone of a view's node) changes its own
// payload only: the read model, the view and every other node go on seeing what they saw.
TEST_F(SharedPayloadTest, AnEditThroughOneHolderLeavesEveryOtherHolderAsItWas) {
    const ProfileView view = repo->reads().buildProfileView(*session);
    const OpenNode* shown = view.find(mail.id);
    ASSERT_NE(shown, nullptr);
    OpenNode edited = shown->clone();
    std::optional<OpenNode> other = repo->reads().openChild({mail.id, "", NodeType::secret, "", std::nullopt, 0}, *session);
    ASSERT_TRUE(other.has_value());
    ASSERT_TRUE(edited.payload.sharesWith(other->payload));

    crypto::NodePayload& mine = edited.payload.mutate();
    mine.name = "Changed";
    mine.fields.clear();
    mine.children.push_back(crypto::ChildRef{bank.id, "Bank", NodeType::secret, "", std::nullopt, 0});

    const crypto::NodePayload* held = repo->reads().readModel(*session).payload(mail.id);
    ASSERT_NE(held, nullptr);
    for (const crypto::NodePayload* seen : {held, &shown->payload.get(), &other->payload.get()}) {
        EXPECT_EQ(seen->name, "Mail");
        ASSERT_EQ(seen->fields.size(), 1U);
        EXPECT_TRUE(seen->children.empty());
    }
    EXPECT_EQ(edited.payload->name, "Changed");
    EXPECT_FALSE(edited.payload.sharesWith(other->payload));

    // Held by no one else now, the edited payload is edited in place: a second edit copies
    // nothing.
    const crypto::NodePayload* before = &edited.payload.get();
    edited.payload.mutate().name = "Changed again";
    EXPECT_EQ(&edited.payload.get(), before);
    EXPECT_EQ(other->payload->name, "Mail");

    // A node made without a payload edits one of its own, not the empty one all such share.
    OpenNode blank;
    OpenNode another;
    blank.payload.mutate().name = "Blank";
    EXPECT_EQ(another.payload->name, "");

    edited.key.destroy();
    other->key.destroy();
}

}  // namespace
}  // namespace ostrel::test
