#include <algorithm>
#include <set>

#include "crypto/primitives/crypto_errors.h"
#include "tests/application/data/repositories/repository_fixture.h"

namespace ostrel::test {
namespace {

using crypto::ChildRef;
using crypto::GrantMeta;
using crypto::NodeType;

std::vector<std::string> childIds(const OpenNode& node) {
    std::vector<std::string> ids;
    for (const ChildRef& ref : node.payload->children) ids.push_back(ref.id);
    return ids;
}

std::set<std::string> idsOf(const std::vector<const OpenNode*>& nodes) {
    std::set<std::string> ids;
    for (const OpenNode* node : nodes) ids.insert(node->id);
    return ids;
}

// A master tree and a profile that sees parts of it through hand-written grants:
//   All secrets / F [a, b, c, a(again)]     d, e, g, archived x, loose; S [s]
// The profile holds F (content), a and c (listed in F), d and e (placed in F but not
// listed there: e before d by order number), g under a parent it cannot see, S only
// structurally with s inside it, the archived x and the profiles registry.
class RepositoryViewTest : public RepositoryTest {
protected:
    crypto::VaultSession boss = master();
    crypto::VaultSession kid = addCredential("Kid");
    OpenNode root = rootOf(boss);
    OpenNode f = make(boss, "F", NodeType::folder, &root);
    OpenNode a = make(boss, "a", NodeType::secret, &f);
    OpenNode b = make(boss, "b", NodeType::secret, &f);
    OpenNode c = make(boss, "c", NodeType::secret, &f);
    OpenNode d = make(boss, "d", NodeType::secret, nullptr);
    OpenNode e = make(boss, "e", NodeType::secret, nullptr);
    OpenNode g = make(boss, "g", NodeType::secret, nullptr);
    OpenNode x = make(boss, "x", NodeType::secret, nullptr);
    OpenNode shared = make(boss, "S", NodeType::folder, &root);
    OpenNode s = make(boss, "s", NodeType::secret, &shared);

    RepositoryViewTest() {
        crypto::NodePayload folder = stored(f);
        folder.children.push_back(ChildRef{a.id, "a again", NodeType::secret, "", std::nullopt, 1});
        rewrite(f, folder);
        rewrite(x, stored(x).copyWith({.archivedAt = 5}));

        grant(kid, f, {"", "F", NodeType::folder, 0});
        grant(kid, a, {f.id, "a", NodeType::secret, 0});
        grant(kid, c, {f.id, "c", NodeType::secret, 0});
        grant(kid, d, {f.id, "d", NodeType::secret, 2});
        grant(kid, e, {f.id, "zz", NodeType::secret, 1});
        grant(kid, g, {"0123456789abcdef0123456789abcdef", "g", NodeType::secret, 0});
        grant(kid, shared, {"", "Shared here", NodeType::folder, 0}, false);
        grant(kid, s, {shared.id, "s", NodeType::secret, 0});
        grant(kid, x, {"", "x", NodeType::secret, 0});
        // The profiles registry too: registry nodes never show.
        for (const auto& own : grantsOf(boss.identityId())) {
            if (own.nodeId == VaultRepository::kKeyringId || own.nodeId == VaultRepository::kAuthorityId) continue;
            if (auto node =
                    repo->reads().openChild(ChildRef{own.nodeId, "", NodeType::folder, "", std::nullopt, 0}, boss);
                node && node->payload->registry) {
                grant(kid, *node, {"", "", NodeType::folder, 0});
            }
        }
    }
};

TEST_F(RepositoryViewTest, ProfileViewPlacesAndOrdersByGrants) {
    const ProfileView view = repo->reads().buildProfileView(kid);
    EXPECT_EQ(idsOf(view.roots()), (std::set<std::string>{f.id, g.id, shared.id}));
    for (const OpenNode& node : view.nodes()) {
        EXPECT_FALSE(node.payload->registry.has_value());
        EXPECT_NE(node.id, x.id);
        EXPECT_NE(node.id, b.id);
    }
    EXPECT_EQ(view.nodes().size(), 8U);

    // Listed children first by their last stored position (a is listed twice, last after
    // c), then the unlisted ones by order number; b is not granted.
    const OpenNode* folder = view.find(f.id);
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(childIds(*folder), (std::vector<std::string>{c.id, a.id, e.id, d.id}));
    EXPECT_EQ(folder->payload->children[1].name, "a");  // the first reference to a
    EXPECT_EQ(folder->payload->children[2], (ChildRef{e.id, "zz", NodeType::secret, "", std::nullopt, 0}));
    EXPECT_EQ(toHex(folder->key.bytes()), toHex(f.key.bytes()));

    // A folder seen only structurally is a placeholder named by the grant.
    const OpenNode* placeholder = view.find(shared.id);
    ASSERT_NE(placeholder, nullptr);
    EXPECT_EQ(placeholder->payload->name, "Shared here");
    EXPECT_EQ(placeholder->payload->updatedAt, 0);
    EXPECT_EQ(toHex(placeholder->key.bytes()), std::string(64, '0'));
    EXPECT_EQ(childIds(*placeholder), std::vector<std::string>{s.id});
}

TEST_F(RepositoryViewTest, MasterViewOfAProfileUsesTheMastersOwnGrants) {
    const ProfileView view = repo->reads().masterViewOfProfile(kid.identityId(), boss);
    // Only nodes both hold, placed by the master's metas: F and S sat under "All secrets",
    // which the profile does not hold, so they are roots, as are the loose d, e and g.
    EXPECT_EQ(idsOf(view.roots()), (std::set<std::string>{f.id, shared.id, d.id, e.id, g.id}));
    EXPECT_EQ(view.nodes().size(), 8U);
    EXPECT_EQ(childIds(*view.find(f.id)), (std::vector<std::string>{c.id, a.id}));
    // No placeholders: S comes with its real name and key.
    EXPECT_EQ(view.find(shared.id)->payload->name, "S");
    EXPECT_EQ(toHex(view.find(shared.id)->key.bytes()), toHex(shared.key.bytes()));

    EXPECT_TRUE(repo->reads().masterViewOfProfile(kid.identityId(), kid).empty());
    crypto::VaultSession nobody = addCredential("Nobody");
    EXPECT_TRUE(repo->reads().masterViewOfProfile(nobody.identityId(), boss).empty());

    const ProfileView own = repo->reads().masterViewOfProfile(boss.identityId(), boss);
    const ProfileView built = repo->reads().buildProfileView(boss);
    EXPECT_EQ(own.rootIds(), built.rootIds());
    ASSERT_EQ(own.nodes().size(), built.nodes().size());
    EXPECT_EQ(own.rootIds().size(), 4U);  // All secrets, d, e and g; x is archived
}

TEST_F(RepositoryViewTest, ArchivedTopLevelNodesAndRegistriesStayOutOfRoots) {
    std::vector<std::string> names;
    for (const OpenNode& node : repo->reads().roots(boss)) names.push_back(node.payload->name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"All secrets", "d", "e", "g"}));
    // A child the credential holds no grant on does not open.
    EXPECT_FALSE(repo->reads().openChild(ChildRef{b.id, "b", NodeType::secret, "", std::nullopt, 0}, kid).has_value());
    EXPECT_TRUE(repo->reads().openChild(ChildRef{b.id, "b", NodeType::secret, "", std::nullopt, 0}, boss).has_value());
}

TEST_F(RepositoryViewTest, GrantMetasThatFormALoopKeepBothFolders) {
    // Two devices each moved one folder into the other.
    OpenNode inner = make(boss, "Inner", NodeType::folder, &f);
    OpenNode deep = make(boss, "deep", NodeType::secret, &inner);
    grant(boss, f, {inner.id, "F", NodeType::folder, 0});
    grant(boss, inner, {f.id, "Inner", NodeType::folder, 0});

    const ProfileView view = repo->reads().buildProfileView(boss);
    ASSERT_NE(view.find(f.id), nullptr);
    ASSERT_NE(view.find(inner.id), nullptr);
    ASSERT_NE(view.find(deep.id), nullptr);
    // The member met first in grant order is the root; the other stays its child.
    const std::string first = std::min(f.id, inner.id);  // grants are read in node id order
    const std::string second = std::max(f.id, inner.id);
    const std::vector<std::string>& rootIds = view.rootIds();
    EXPECT_EQ(std::count(rootIds.begin(), rootIds.end(), first), 1);
    EXPECT_EQ(std::count(rootIds.begin(), rootIds.end(), second), 0);
    const auto children = childIds(*view.find(first));
    EXPECT_NE(std::find(children.begin(), children.end(), second), children.end());
    const auto innerChildren = childIds(*view.find(inner.id));
    EXPECT_NE(std::find(innerChildren.begin(), innerChildren.end(), deep.id), innerChildren.end());
}

TEST_F(RepositoryViewTest, MovingAFolderBelowItselfIsRefused) {
    OpenNode inner = make(boss, "Inner", NodeType::folder, &f);
    OpenNode deeper = make(boss, "Deeper", NodeType::folder, &inner);
    for (const std::string& target : {f.id, inner.id, deeper.id}) {
        EXPECT_THROW(repo->treeWriter().reparent(boss, target, f.id), VaultStateError) << target;
    }
    EXPECT_EQ(metaOf(boss, f.id).parentId, root.id);
    // Anywhere else is fine, including out of the folder and back.
    repo->treeWriter().reparent(boss, "", inner.id, 3);
    EXPECT_EQ(metaOf(boss, inner.id), (GrantMeta{"", "Inner", NodeType::folder, 3}));
    repo->treeWriter().reparent(boss, deeper.id, f.id);
    EXPECT_EQ(metaOf(boss, f.id).parentId, deeper.id);
}

TEST_F(RepositoryViewTest, StructuralGrantsStayStructuralWhenMoved) {
    repo->treeWriter().reparent(kid, f.id, shared.id);
    for (const auto& own : grantsOf(kid.identityId())) {
        if (own.nodeId != shared.id) continue;
        EXPECT_EQ(own.kind, crypto::GrantKind::structural);
        EXPECT_EQ(kid.openGrantMeta(own), (GrantMeta{f.id, "Shared here", NodeType::folder, 0}));
        EXPECT_EQ(own.updatedAt, wall());
    }
    // No grant of its own on the node: nothing happens.
    repo->treeWriter().reparent(kid, "", b.id);
    EXPECT_EQ(metaOf(boss, b.id).parentId, f.id);
}

class RepositoryWalkTest : public RepositoryTest {
protected:
    crypto::VaultSession boss = master();
    OpenNode root = rootOf(boss);
    OpenNode folderA = make(boss, "A", NodeType::folder, &root);
    OpenNode folderB = make(boss, "B", NodeType::folder, &folderA);
    OpenNode s = make(boss, "s", NodeType::secret, &folderB);
    OpenNode t = make(boss, "t", NodeType::secret, &root);

    RepositoryWalkTest() {
        // s is linked into A as well; B keeps an archived placement of t.
        crypto::NodePayload inA = stored(folderA);
        inA.children.push_back(ChildRef{s.id, "s", NodeType::secret, "", std::nullopt, 1});
        rewrite(folderA, inA);
        crypto::NodePayload inB = stored(folderB);
        inB.children.push_back(ChildRef{t.id, "t", NodeType::secret, "", 9, 1});
        rewrite(folderB, inB);
    }
};

TEST_F(RepositoryWalkTest, PlacementsAndAncestors) {
    const auto placements = repo->reads().linkedPlacements({s.id, t.id, "missing"}, boss);
    EXPECT_EQ(placements, (std::vector<VaultRepository::Placements>{{t.id, {"Top level"}}, {s.id, {"A", "A / B"}}}));
    // Asked again after a write, the answer is the tree's as it is now.
    crypto::NodePayload inA = stored(folderA);
    std::erase_if(inA.children, [&](const ChildRef& ref) { return ref.id == s.id; });
    rewrite(folderA, inA);
    EXPECT_EQ(repo->reads().linkedPlacements({s.id}, boss),
              (std::vector<VaultRepository::Placements>{{s.id, {"A / B"}}}));

    EXPECT_EQ(repo->reads().ancestorFolders(s.id, boss),
              (std::vector<VaultRepository::AncestorFolder>{{folderB.id, "B"}, {folderA.id, "A"}}));
    EXPECT_TRUE(repo->reads().ancestorFolders(folderA.id, boss).empty());
    EXPECT_TRUE(repo->reads().ancestorFolders(root.id, boss).empty());
}

TEST_F(RepositoryWalkTest, ChildrenListsThatLoopBackEndTheWalks) {
    crypto::NodePayload inB = stored(folderB);
    inB.children.push_back(ChildRef{folderA.id, "A", NodeType::folder, "", std::nullopt, 1});
    inB.children.push_back(ChildRef{root.id, "All secrets", NodeType::folder, "", std::nullopt, 1});
    rewrite(folderB, inB);

    EXPECT_TRUE(VaultRepositoryTestAccess::pathTo(*repo, "missing", boss).empty());
    EXPECT_FALSE(VaultRepositoryTestAccess::locates(*repo, "missing", boss));
    EXPECT_EQ(VaultRepositoryTestAccess::pathTo(*repo, s.id, boss).size(), 3U);
    EXPECT_EQ(repo->reads().linkedPlacements({s.id}, boss).front().paths.size(), 2U);
}

TEST_F(RepositoryWalkTest, KeyringDecodingAndCollectedKeys) {
    EXPECT_TRUE(keyring_codec::decode(std::nullopt).empty());
    EXPECT_TRUE(keyring_codec::decode("").empty());
    EXPECT_TRUE(keyring_codec::decode("[]").empty());
    EXPECT_TRUE(keyring_codec::decode(R"({"keyring":[]})").empty());
    EXPECT_THROW(keyring_codec::decode(R"({"keyring":{"x":5}})"), crypto::MalformedRecordError);
    EXPECT_THROW(keyring_codec::decode("{"), nlohmann::json::parse_error);
    // Nesting is refused before the document is built, however deep.
    EXPECT_THROW(keyring_codec::decode(R"({"keyring":)" + std::string(100000, '[') + std::string(100000, ']') + "}"),
                 crypto::MalformedRecordError);

    // A node only a profile holds reaches the master through the keyring.
    crypto::VaultSession kid = addCredential("Kid");
    OpenNode own = make(kid, "kid's own", NodeType::secret, nullptr);
    const std::size_t before = VaultRepositoryTestAccess::collectedKeys(*repo, boss);
    auto keyring = VaultRepositoryTestAccess::keyringNode(*repo, boss);
    nlohmann::ordered_json text = {{"keyring", {{kid.identityId(), kid.payload().toJson()}}}};
    rewrite(*keyring, keyring->payload->copyWith({.registry = crypto::SecureString(text.dump())}));
    // Created in the profile's session, the node went to the master too; drop that grant.
    dao.deleteGrant(boss.identityId(), own.id);
    EXPECT_EQ(VaultRepositoryTestAccess::collectedKeys(*repo, boss), before);
    EXPECT_EQ(VaultRepositoryTestAccess::collectedKeys(*repo, kid), 1U);
}

// A node row whose payload is damaged (any value that is not a sealed box that opens,
// whatever its type) is lost on its own: every read of the tree still shows the rest.
TEST_F(RepositoryTest, ADamagedNodeRowLosesOnlyItself) {
    crypto::VaultSession boss = master();
    OpenNode root = rootOf(boss);
    OpenNode kept = make(boss, "kept", NodeType::secret, &root);
    const std::vector<std::pair<const char*, std::string>> damages = {
        {"text", "'not a sealed box'"}, {"integer", "42"}, {"real", "2.5"}, {"foreign bytes", "x'00112233'"}};
    for (const auto& [kind, value] : damages) {
        SCOPED_TRACE(kind);
        OpenNode damaged = make(boss, kind, NodeType::secret, &root);
        db->connection().exec("UPDATE nodes SET payload = " + value + " WHERE id = '" + damaged.id + "'");

        const ProfileView built = repo->reads().buildProfileView(boss);
        const ProfileView loaded = runTask(repo->reads().loadProfileView(boss));
        for (const ProfileView* view : {&built, &loaded}) {
            EXPECT_NE(view->find(kept.id), nullptr);
            EXPECT_NE(view->find(root.id), nullptr);
            EXPECT_EQ(view->find(damaged.id), nullptr);
        }
        EXPECT_FALSE(repo->reads().openChild(ChildRef{damaged.id, kind, NodeType::secret, "", std::nullopt, 0}, boss));
        EXPECT_TRUE(repo->reads().openChild(ChildRef{kept.id, "kept", NodeType::secret, "", std::nullopt, 0}, boss));
        EXPECT_EQ(VaultRepositoryTestAccess::pathTo(*repo, kept.id, boss).size(), 1U);
        dao.deleteNode(damaged.id);
    }
}

}  // namespace
}  // namespace ostrel::test
