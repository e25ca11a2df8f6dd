/*
 * Drives the write side of the vault repository against a database: node edits, child creation,
 * renaming, reordering, sharing, history, and the profile and credential registries. Tests call
 * repo->treeWriter() or repo->registries() and then check the outcome by a second path, by opening
 * the stored row, listing grants or decrypting grant metadata, so a good return value with a wrong
 * row still fails. A node held by a test is a snapshot that goes stale once a child is created
 * under it, which is why many checks go through stored(). Expected stamps are computed from the
 * test clock wall.
 */
#include <algorithm>
#include <set>

#include "application/data/profiles/profile_registry.h"
#include "crypto/primitives/crypto_errors.h"
#include "tests/application/data/repositories/repository_fixture.h"

namespace ostrel::test {
namespace {

using crypto::ChildRef;
using crypto::GrantKind;
using crypto::GrantMeta;
using crypto::NodeType;
using domain::HistoryAction;
using domain::HistoryEntry;
using domain::HistoryStamp;
using Json = nlohmann::ordered_json;

// Collects the credential ids into a set, so comparisons depend neither on the order in which the
// grants are read nor on repeats.
std::set<std::string> holdersOf(VaultDao& dao, const std::string& nodeId) {
    std::set<std::string> ids;
    for (const auto& grant : dao.readGrantsOn(nodeId)) ids.insert(grant.credentialId);
    return ids;
}

class RepositoryWriteTest : public RepositoryTest {
protected:
    // Members are initialised in declaration order, and both root and by read boss, so boss has to
    // stay first.
    crypto::VaultSession boss = master();
    OpenNode root = rootOf(boss);
    const HistoryStamp by{"Laptop", "Master", boss.identityId(), true};

    // The master's profiles registry node (its text is a JSON list).
    std::optional<OpenNode> profilesRegistry() {
        // Tries each node the master holds a grant on. The reference carries little more than the
        // node id, so the registry is found by its content and not by its name or place in the
        // tree.
        for (const auto& grant : grantsOf(boss.identityId())) {
            auto node =
                repo->reads().openChild(ChildRef{grant.nodeId, "", NodeType::folder, "", std::nullopt, 0}, boss);
            // The first character tells the JSON list from other registry texts. Nodes that do not
            // open or carry no registry are passed over.
            if (node && node->payload->registry && node->payload->registry->front() == '[') return node;
        }
        // Reached when no granted node holds a list; callers assert on the result before they
        // dereference it.
        return std::nullopt;
    }
};

TEST_F(RepositoryWriteTest, FieldsKeepTheirStampUnlessTheirContentChanged) {
    OpenNode item = make(boss, "Bank", NodeType::secret, &root);
    crypto::NodePayload stored = this->stored(item);
    // One stored field for each way an edit can treat it. "u" is the field's own stamp and "x"
    // marks a removed field that stays in the list.
    stored.fields = {
        Json::parse(R"({"i":"same","k":"username","v":"ann","u":10})"),
        Json::parse(R"({"i":"changed","k":"password","v":"old","u":11})"),
        Json::parse(R"({"i":"dropped","k":"pin","v":"1234","l":"Card PIN","u":12})"),
        Json::parse(R"({"i":"gone","k":"note","v":"was","u":13,"x":true})"),
        Json::parse(R"({"i":"back","k":"url","v":"bank.example","u":14,"x":true})"),
    };
    // The row and the copy in hand get the same content, so the outcome does not depend on which
    // of them the update starts from.
    rewrite(item, stored);
    item.payload = stored;

    // Passes three fields in a new order. "dropped" and "gone" are left out, which is how a caller
    // removes a field.
    const OpenNode updated = repo->treeWriter().updateNode(
        {field("back", "url", "bank.example"), field("same", "username", "ann"), field("changed", "password", "new")},
        item, {.by = by, .description = "main account"});
    const std::int64_t stamp = updated.payload->updatedAt;
    // The clock has not moved since the item was created, so the new stamp is the old one plus 1;
    // stamps must rise even within one millisecond.
    EXPECT_EQ(stamp, item.payload->updatedAt + 1);
    std::vector<std::string> got;
    // Comparing the dumped text also pins the order of the keys inside each field.
    for (const crypto::SecureJson& map : updated.payload->fields) got.push_back(map.dump().c_str());
    const std::string s = std::to_string(stamp);
    // The passed fields come first in the order given, then the removed ones. "same" keeps 10,
    // "changed" gets the new stamp for its new value, "dropped" gets the new stamp and the mark,
    // and "gone" was removed already and keeps 13. "back" loses its mark but keeps 14, because its
    // content is what it was.
    EXPECT_EQ(got, (std::vector<std::string>{
                       R"({"i":"back","k":"url","v":"bank.example","u":14})",
                       R"({"i":"same","k":"username","v":"ann","u":10})",
                       R"({"i":"changed","k":"password","v":"new","u":)" + s + "}",
                       R"({"i":"dropped","k":"pin","v":"1234","l":"Card PIN","u":)" + s + R"(,"x":true})",
                       R"({"i":"gone","k":"note","v":"was","u":13,"x":true})",
                   }));
    EXPECT_EQ(this->stored(updated), updated.payload);
    // Five fields are stored, but fields() leaves out the two marked as removed; the history
    // snapshot below holds the same three.
    EXPECT_EQ(updated.fields().size(), 3U);

    ASSERT_EQ(updated.payload->history.size(), 1U);
    const HistoryEntry entry = HistoryEntry::fromJson(updated.payload->history[0]);
    EXPECT_EQ(entry.action, HistoryAction::edited);
    // History times are plain clock milliseconds, unlike updatedAt, which is a shifted stamp.
    EXPECT_EQ(entry.at, wall());
    EXPECT_EQ(entry.name, "Bank");
    EXPECT_EQ(entry.description, "main account");
    EXPECT_EQ(entry.fields.size(), 3U);

    // Without an actor: stamped, no history.
    wall.advance(1);
    // Passes back only the three live fields with unchanged content. The node takes a new stamp,
    // yet no field does, and the two removed fields stay as they were.
    const OpenNode again = repo->treeWriter().updateNode(updated.fields(), updated);
    EXPECT_GT(again.payload->updatedAt, stamp);
    EXPECT_EQ(again.payload->history.size(), 1U);
    EXPECT_EQ(again.payload->fields, updated.payload->fields);
}

TEST_F(RepositoryWriteTest, CreateChildRereadsTheFolderButNeverOverwritesOneItCannotOpen) {
    // This copy never learns of the first child. If the second creation wrote back the child list
    // in hand, the first link would be lost.
    const OpenNode stale = root.clone();
    const OpenNode first = make(boss, "first", NodeType::secret, &stale);
    const OpenNode second = make(boss, "second", NodeType::secret, &stale);
    const auto children = stored(root).children;
    ASSERT_EQ(children.size(), 2U);
    EXPECT_EQ(children[0].id, first.id);
    // The link in the folder carries the child's own stamp, and the folder itself takes that same
    // stamp, so one creation uses a single stamp for both.
    EXPECT_EQ(children[1], (ChildRef{second.id, "second", NodeType::secret, "", std::nullopt,
                                     second.payload->updatedAt}));
    EXPECT_EQ(stored(root).updatedAt, second.payload->updatedAt);

    // A peer re-keyed the folder: the copy in hand must not overwrite it.
    const crypto::SecureBytes newKey = vaultCrypto.newNodeKey();
    // Sealed under another key but the same id, so the key held in root no longer opens the row.
    const crypto::NodePayload newer = stored(root).copyWith({.name = "renamed elsewhere"});
    dao.writeNode(vaultCrypto.sealNode(root.id, newKey, newer));
    const std::size_t rows = dao.readAllNodes().size();
    EXPECT_THROW(make(boss, "third", NodeType::secret, &root), crypto::DecryptionFailure);
    // The row count shows that the refused creation left no orphaned child node behind.
    EXPECT_EQ(dao.readAllNodes().size(), rows);
    EXPECT_EQ(vaultCrypto.openNode(newKey, *dao.readNode(root.id)), newer);

    // A folder whose row is missing is written anew from the copy in hand.
    OpenNode missing{"0123456789abcdef0123456789abcdef", root.payload, vaultCrypto.newNodeKey()};
    const OpenNode child = make(boss, "child", NodeType::secret, &missing);
    // The missing folder now has a row that opens with the key in hand and ends with the new link.
    EXPECT_EQ(stored(missing).children.back().id, child.id);
}

TEST_F(RepositoryWriteTest, BackDatedCreationKeepsCurrentStamps) {
    // The given date of 1000 goes into createdAt, the history entry and the grants. The stamps
    // that order edits must still come from the clock, or this new node would rank as older than
    // almost any other edit.
    const OpenNode item = repo->treeWriter().createChild("Old", root, boss, NodeType::secret,
                                                         {.by = by,
                                                          .createdAt = 1000,
                                                          .description = "from 1970",
                                                          .fields = {field("f", "password", "pw")},
                                                          .icon = "key"});
    EXPECT_EQ(item.payload->createdAt, 1000);
    // A stamp is the clock's milliseconds shifted left by 16 bits, which leaves 65536 values
    // within each millisecond. A clock of 5 would give 5 * 65536 = 327680, and the next stamp in
    // that millisecond 327681.
    EXPECT_EQ(item.payload->updatedAt, wall() << 16);
    EXPECT_EQ(item.payload->fields[0]["u"], wall() << 16);
    ASSERT_EQ(item.payload->history.size(), 1U);
    const HistoryEntry entry = HistoryEntry::fromJson(item.payload->history[0]);
    EXPECT_EQ(entry.action, HistoryAction::created);
    EXPECT_EQ(entry.at, 1000);
    EXPECT_EQ(entry.name, "Old");
    EXPECT_EQ(entry.fields, item.payload->fields);
    for (const auto& grant : dao.readGrantsOn(item.id)) EXPECT_EQ(grant.updatedAt, 1000);
    // The icon is stored on the parent's link to the child, so a listing can show it from the
    // folder alone.
    EXPECT_EQ(stored(root).children.back().icon, "key");
    // The grant's metadata names the parent, so the holder's placement of the node can be read
    // without opening the folder.
    EXPECT_EQ(metaOf(boss, item.id), (GrantMeta{root.id, "Old", NodeType::secret, 0}));

    // Without an actor, no history; without a date, the wall clock.
    const OpenNode plain = make(boss, "Plain", NodeType::secret, &root);
    EXPECT_TRUE(plain.payload->history.empty());
    EXPECT_EQ(plain.payload->createdAt, wall());
}

TEST_F(RepositoryWriteTest, NewNodesGoToEveryMasterAndTheCreatingCredential) {
    // The second credential exists before either node is made, so its absence from the first set
    // is a decision of the writer and not a matter of timing.
    crypto::VaultSession kid = addCredential("Kid");
    const OpenNode byMaster = make(boss, "m", NodeType::secret, nullptr);
    const OpenNode byKid = make(kid, "k", NodeType::secret, nullptr);
    EXPECT_EQ(holdersOf(dao, byMaster.id), (std::set<std::string>{boss.identityId()}));
    // The master receives a grant although another session did the creating, which keeps every
    // node within the master's reach.
    EXPECT_EQ(holdersOf(dao, byKid.id), (std::set<std::string>{boss.identityId(), kid.identityId()}));
    EXPECT_EQ(metaOf(kid, byKid.id), (GrantMeta{"", "k", NodeType::secret, 0}));
}

TEST_F(RepositoryWriteTest, CreateForProfileFallsBackToALooseNode) {
    crypto::VaultSession kid = addCredential("Kid");
    const OpenNode folder = make(kid, "Kid folder", NodeType::folder, nullptr);
    const OpenNode secret = make(kid, "Kid secret", NodeType::secret, nullptr);
    // Created by the master alone, so the kid holds no grant on it and cannot place anything
    // inside.
    const OpenNode foreign = make(boss, "Not the kid's", NodeType::folder, nullptr);
    // Three unusable parents: none at all, a node that is not a folder, and a folder the session
    // has no key for. Each gives a loose node with an empty parent id instead of an error, so the
    // new item is not lost.
    for (const std::string& parentId : {std::string(), secret.id, foreign.id}) {
        const OpenNode made = repo->treeWriter().createForProfile(std::nullopt, std::nullopt, {}, "star", "n", parentId,
                                                                  kid, NodeType::secret);
        EXPECT_EQ(metaOf(kid, made.id).parentId, "") << parentId;
    }
    // The same call with a folder the kid does hold places the node there and puts the icon on the
    // folder's link.
    const OpenNode inside = repo->treeWriter().createForProfile(std::nullopt, std::nullopt, {}, "star", "n", folder.id,
                                                                kid, NodeType::secret);
    EXPECT_EQ(metaOf(kid, inside.id).parentId, folder.id);
    EXPECT_EQ(stored(folder).children.back().icon, "star");
}

TEST_F(RepositoryWriteTest, LiveChildByNameSkipsArchivedOnes) {
    // An item can be archived in two places, on its link in the folder or in its own payload, and
    // the lookup has to respect both.
    const OpenNode folder = make(boss, "F", NodeType::folder, &root);
    const OpenNode markedInFolder = make(boss, "Bank", NodeType::secret, &folder);
    const OpenNode archivedItself = make(boss, "Bank", NodeType::secret, &folder);
    const OpenNode live = make(boss, "Bank", NodeType::secret, &folder);
    make(boss, "bank", NodeType::secret, &folder);
    crypto::NodePayload listing = stored(folder);
    // Children are listed in order of creation, so index 0 is markedInFolder. Only the link is
    // marked; the node's own payload stays unarchived.
    listing.children[0].archivedAt = 7;
    rewrite(folder, listing);
    // The opposite case: the link still looks live, so the mark is found only by opening the node
    // itself.
    rewrite(archivedItself, stored(archivedItself).copyWith({.archivedAt = 7}));

    // The folder in hand predates its children, so the lookup has to read the stored listing. It
    // passes over the first two candidates and returns the third.
    const auto found = repo->treeWriter().liveChildByName("Bank", folder, boss, NodeType::secret);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->id, live.id);
    // The type is part of the match: the live "Bank" is a secret, so a search for a folder of that
    // name finds nothing.
    EXPECT_FALSE(repo->treeWriter().liveChildByName("Bank", folder, boss, NodeType::folder).has_value());
    EXPECT_FALSE(repo->treeWriter().liveChildByName("Nothing", folder, boss, NodeType::secret).has_value());
}

TEST_F(RepositoryWriteTest, RenameReorderAndTheirStamps) {
    const OpenNode folder = make(boss, "F", NodeType::folder, &root);
    const OpenNode a = make(boss, "a", NodeType::secret, &folder);
    const OpenNode b = make(boss, "b", NodeType::secret, &folder);
    const OpenNode c = make(boss, "c", NodeType::secret, &folder);
    // Rebuilt from the stored row, since the copy returned at creation lists no children yet.
    OpenNode current{folder.id, stored(folder), folder.key.clone()};
    crypto::NodePayload archived = current.payload;
    // Index 1 is b. Its link gets an archive mark so that the test can see whether a rename
    // preserves it.
    archived.children[1].archivedAt = 3;
    rewrite(current, archived);
    current.payload = archived;

    repo->treeWriter().renameChild(b, "bee", current, "star");
    const crypto::NodePayload renamed = stored(b);
    const crypto::NodePayload parent = stored(current);
    EXPECT_EQ(renamed.name, "bee");
    // A rename takes two stamps, first for the child and then for the folder, where a creation
    // uses one for both.
    EXPECT_EQ(parent.updatedAt, renamed.updatedAt + 1);
    // The link gets the new name, the icon and the folder's stamp, and keeps its archive mark of
    // 3.
    EXPECT_EQ(parent.children[1], (ChildRef{b.id, "bee", NodeType::secret, "star", 3, parent.updatedAt}));
    EXPECT_EQ(metaOf(boss, b.id).name, "b");  // grant metas keep the old name

    // Trace of the order given: c comes first, the unknown id is skipped, a is second, the
    // repeated c is ignored, and b, which was not named, goes to the end. No child may vanish
    // because a caller's list was incomplete.
    const OpenNode reordered = repo->treeWriter().reorderChildren({c.id, "unknown", a.id, c.id},
                                                                  OpenNode{folder.id, parent, folder.key.clone()});
    std::vector<std::string> ids;
    for (const ChildRef& ref : stored(reordered).children) ids.push_back(ref.id);
    EXPECT_EQ(ids, (std::vector<std::string>{c.id, a.id, b.id}));
    EXPECT_EQ(stored(reordered).children[2].updatedAt, parent.updatedAt);  // links keep their stamps
    // An empty order changes neither the sequence nor the links, but the folder is still written
    // with a newer stamp.
    const OpenNode same = repo->treeWriter().reorderChildren({}, reordered);
    EXPECT_EQ(same.payload->children, reordered.payload->children);
    EXPECT_GT(same.payload->updatedAt, reordered.payload->updatedAt);
}

TEST_F(RepositoryWriteTest, SharingWithAProfile) {
    crypto::VaultSession kid = addCredential("Kid");
    // The tree is root, then A, then B, with s and t inside B; the loose item has no parent.
    const OpenNode a = make(boss, "A", NodeType::folder, &root);
    const OpenNode b = make(boss, "B", NodeType::folder, &a);
    const OpenNode s = make(boss, "s", NodeType::secret, &b);
    const OpenNode t = make(boss, "t", NodeType::secret, &b);
    const OpenNode loose = make(boss, "loose", NodeType::secret, nullptr);

    // Only a master shares.
    repo->treeWriter().shareNodes({s.id}, kid, kid.identityId());
    EXPECT_EQ(grantsOf(kid.identityId()).size(), 0U);

    // With an empty set as the last argument only the two items are granted. The next sharing call
    // omits the set, and the folders above the items receive grants as well.
    repo->treeWriter().shareNodes({s.id, t.id}, boss, kid.identityId(), std::set<std::string>{});
    EXPECT_EQ(grantsOf(kid.identityId()).size(), 2U);

    // An id that matches no node is skipped without stopping the others.
    repo->treeWriter().shareNodes({s.id, t.id, loose.id, "missing"}, boss, kid.identityId());
    std::map<std::string, std::pair<GrantKind, GrantMeta>> got;
    for (const auto& grant : grantsOf(kid.identityId())) {
        got[grant.nodeId] = {grant.kind, kid.openGrantMeta(grant)};
        // s and t were shared before at this very millisecond: their new grants land above.
        const bool replaced = grant.nodeId == s.id || grant.nodeId == t.id;
        EXPECT_EQ(grant.updatedAt, replaced ? wall() + 1 : wall());
    }
    EXPECT_EQ(got.size(), 5U);  // s, t, loose, and the folders A and B, never "All secrets"
    // The chosen items get content grants, while the folders above them get structural ones that
    // only place the items in the tree.
    EXPECT_EQ(got[s.id], std::make_pair(GrantKind::content, GrantMeta{b.id, "s", NodeType::secret, 0}));
    EXPECT_EQ(got[loose.id], std::make_pair(GrantKind::content, GrantMeta{"", "loose", NodeType::secret, 0}));
    EXPECT_EQ(got[b.id], std::make_pair(GrantKind::structural, GrantMeta{a.id, "B", NodeType::folder, 0}));
    EXPECT_EQ(got[a.id], std::make_pair(GrantKind::structural, GrantMeta{root.id, "A", NodeType::folder, 0}));
    // The profile's view starts at A, whose parent it cannot see, and at the loose item.
    const std::vector<std::string> roots = repo->reads().buildProfileView(kid).rootIds();
    EXPECT_EQ(std::set<std::string>(roots.begin(), roots.end()), (std::set<std::string>{a.id, loose.id}));
    // Only a master shares, also what the profile itself holds keys for.
    crypto::VaultSession partner = addCredential("Partner");
    // The kid holds grants on both items by now, so the refusal rests on the session not being a
    // master's rather than on missing keys.
    repo->treeWriter().shareNodes({s.id, loose.id}, kid, partner.identityId());
    EXPECT_TRUE(grantsOf(partner.identityId()).empty());

    // Into a folder: the profile gets the item there, and the master's placement follows.
    const OpenNode moved = make(boss, "moved", NodeType::secret, &root);
    repo->treeWriter().shareIntoFolder(moved.id, a.id, kid, kid.identityId());
    EXPECT_EQ(holdersOf(dao, moved.id), (std::set<std::string>{boss.identityId()}));
    repo->treeWriter().shareIntoFolder(moved.id, a.id, boss, kid.identityId());
    EXPECT_EQ(metaOf(kid, moved.id), (GrantMeta{a.id, "moved", NodeType::secret, 0}));
    // The master's own grant named the root as parent before; it must change too, or the two
    // holders would see the item in different places.
    EXPECT_EQ(metaOf(boss, moved.id).parentId, a.id);
}

TEST_F(RepositoryWriteTest, HistoryKeepsAtMost300EntriesDroppingUnrestorableOnesFirst) {
    // Builds entries timed 0 to count - 1, each with a name as its snapshot except the one at the
    // given index. The default of -1 matches no index, so then each entry has a snapshot.
    const auto entries = [&](int count, int firstWithoutSnapshot = -1) {
        std::vector<crypto::SecureJson> list;
        for (int i = 0; i < count; ++i) {
            HistoryStamp::Snapshot snapshot;
            if (i != firstWithoutSnapshot) snapshot.name = "v" + std::to_string(i);
            list.push_back(by.entry(HistoryAction::edited, i, snapshot).toJson());
        }
        return list;
    };
    const HistoryEntry withSnapshot = by.entry(HistoryAction::edited, 1000, {.name = "new"});
    // Carries only a detail and no snapshot, so there is nothing to restore from it and it is
    // among the first to go when space runs out.
    const HistoryEntry copied = by.entry(HistoryAction::copied, 1000, {.detail = "PIN"});
    const auto times = [](const std::vector<crypto::SecureJson>& list) {
        std::vector<std::int64_t> out;
        for (const crypto::SecureJson& entry : list) out.push_back(entry["t"].get<std::int64_t>());
        return out;
    };

    // 299 entries plus one make exactly 300, so nothing is dropped yet.
    EXPECT_EQ(item_history::push(entries(299), withSnapshot).size(), 300U);
    const auto full = item_history::push(entries(300), withSnapshot);
    ASSERT_EQ(full.size(), 300U);
    // 301 entries are one too many and each has a snapshot, so the oldest, timed 0, is dropped and
    // the list starts at 1.
    EXPECT_EQ(times(full).front(), 1);
    EXPECT_EQ(times(full).back(), 1000);
    // The new entry is the only one without a snapshot, so it is itself the one dropped and the
    // list comes back unchanged.
    EXPECT_EQ(item_history::push(entries(300), copied), entries(300));
    // Now entry 4 has no snapshot either and is older than the new one, so it goes first. The
    // times run 0 to 3, 5 to 299, then 1000, which again makes 300.
    const auto fifth = times(item_history::push(entries(300, 4), copied));
    ASSERT_EQ(fifth.size(), 300U);
    EXPECT_EQ(std::count(fifth.begin(), fifth.end(), 4), 0);
    EXPECT_EQ(fifth[4], 5);
    EXPECT_EQ(fifth.back(), 1000);
    // A list already over the limit is cut back in one call: 351 entries lose 51.
    EXPECT_EQ(item_history::push(entries(350), withSnapshot).size(), 300U);

    // Appending takes no stamp and signals nothing.
    const OpenNode item = make(boss, "item", NodeType::secret, &root);
    int hookCalls = 0;
    // Set only after the item is created, so that creation cannot add to the count.
    repo->setOnChange([&] { ++hookCalls; });
    const OpenNode appended = repo->treeWriter().appendHistory(copied, item);
    EXPECT_EQ(hookCalls, 0);
    EXPECT_EQ(appended.payload->updatedAt, item.payload->updatedAt);
    EXPECT_EQ(stored(appended).history, std::vector<crypto::SecureJson>{copied.toSecureJson()});
}

TEST_F(RepositoryWriteTest, RestoringRecordsAndClearsTheArchiveMark) {
    const OpenNode item = make(boss, "item", NodeType::secret, &root);
    const ChildRef ref{item.id, "item", NodeType::secret, "", std::nullopt, 0};
    // Nothing to record and nothing archived: no record.
    EXPECT_FALSE(repo->treeWriter().historyRecord(5, std::nullopt, ref, boss).has_value());
    // A node that cannot be found gives no record, even with an actor to name in the history.
    EXPECT_FALSE(repo->treeWriter().historyRecord(5, by, ChildRef{"missing"}, boss).has_value());

    rewrite(item, stored(item).copyWith({.archivedAt = 3}));
    const auto record = repo->treeWriter().historyRecord(5, by, ref, boss);
    ASSERT_TRUE(record.has_value());
    // The record is a sealed row, so it opens with the item's existing key.
    const crypto::NodePayload restored = vaultCrypto.openNode(item.key, *record);
    EXPECT_FALSE(restored.archivedAt.has_value());
    ASSERT_EQ(restored.history.size(), 1U);
    // The first argument, 5, becomes the time of the history entry.
    EXPECT_EQ(HistoryEntry::fromJson(restored.history[0]), by.entry(HistoryAction::restored, 5));
    // The record is handed back to be written by the caller.
    EXPECT_TRUE(stored(item).archivedAt.has_value());
}

TEST_F(RepositoryWriteTest, ProfilesAsEachSessionSeesThem) {
    crypto::VaultSession kid = addCredential("Kid");
    // A profile session sees only itself, with its identity's label and the default icon.
    EXPECT_EQ(repo->registries().profiles(kid), (std::vector<Profile>{{kid.identityId(), "Kid", "person", false, ""}}));

    // The master sees listed profiles whose identity still exists.
    std::optional<OpenNode> profilesNode = profilesRegistry();
    ASSERT_TRUE(profilesNode.has_value());
    const Profile masterProfile{boss.identityId(), "Master", "shield", true, ""};
    // The third listed profile has an id with no identity behind it, so it must be missing from
    // the result below.
    rewrite(*profilesNode, profilesNode->payload->copyWith({.registry = crypto::SecureString(ProfileRegistry::encode(
                                                               {masterProfile, {kid.identityId(), "Kid", "star", false, "red"},
                                                                {"0123456789abcdef0123456789abcdef", "Gone"}}))}));
    EXPECT_EQ(repo->registries().profiles(boss),
              (std::vector<Profile>{masterProfile, {kid.identityId(), "Kid", "star", false, "red"}}));

    // An empty list is not recognised as the profiles registry. (Rows written past the
    // repository leave its registry cache in place, so a new instance looks.)
    rewrite(*profilesNode, profilesNode->payload->copyWith({.registry = "[]"}));
    VaultRepository fresh(vaultCrypto, VaultDao(*db), *db, wall.asFunction());
    // Without a usable list the master still sees itself, under its identity's label and with the
    // default icon; the kid is not listed.
    EXPECT_EQ(fresh.registries().profiles(boss),
              (std::vector<Profile>{{boss.identityId(), "Master password", "person", true, ""}}));
}

TEST_F(RepositoryWriteTest, CredentialRegistriesNameTheirProfiles) {
    crypto::VaultSession kid = addCredential("Kid");
    // The registry is created from the kid's id and public key, so the master can make it without
    // the kid's session.
    const crypto::Identity kidIdentity{kid.identityId(), kid.keyPair().publicKey, std::nullopt, std::nullopt};
    crypto::UnlockMethod method;
    method.id = "m-kid";
    method.identityId = kid.identityId();
    method.kind = crypto::MethodKind::pin;
    // The profiles registry lists the kid with a colour of its own.
    std::optional<OpenNode> profilesNode = profilesRegistry();
    ASSERT_TRUE(profilesNode.has_value());
    const Profile masterProfile{boss.identityId(), "Master", "shield", true, ""};
    rewrite(*profilesNode, profilesNode->payload->copyWith({.registry = crypto::SecureString(ProfileRegistry::encode(
                                                               {masterProfile, {kid.identityId(), "Kid", "star", false, "red"}}))}));

    // A registry with a name but no colour: the name and the default icon show, the
    // profile keeps its colour.
    repo->registries().createCredRegistry(kidIdentity, method, boss, std::nullopt, "", "Kiddo");
    std::optional<OpenNode> own = repo->registries().ownRegistry(kid);
    ASSERT_TRUE(own.has_value());
    const auto registry = CredRegistry::tryDecode(own->payload->registry);
    ASSERT_TRUE(registry.has_value());
    EXPECT_EQ(registry->owner, kid.identityId());
    // The entry is derived from the unlock method: its id, its identity, its kind as text and the
    // current clock time.
    EXPECT_EQ(registry->entries, (std::vector<CredEntry>{{"m-kid", kid.identityId(), "pin", "", "", wall()}}));
    EXPECT_EQ(holdersOf(dao, own->id), (std::set<std::string>{kid.identityId(), boss.identityId()}));

    // The master's view merges two sources: name and icon come from the credential registry,
    // replacing "Kid" and "star", while the colour red remains from the profiles registry.
    EXPECT_EQ(repo->registries().profiles(boss),
              (std::vector<Profile>{masterProfile, {kid.identityId(), "Kiddo", "", false, "red"}}));
    // The kid's own view shows no colour, since red is recorded only in the master's list.
    EXPECT_EQ(repo->registries().profiles(kid), (std::vector<Profile>{{kid.identityId(), "Kiddo", "", false, ""}}));

    // Appending an entry that is listed already still rewrites the node with a new stamp.
    const std::int64_t before = own->payload->updatedAt;
    // Only the id is given, which is enough to match the listed entry, so the count stays at 1.
    repo->registries().appendToRegistry(own, CredEntry{"m-kid"});
    const auto again = repo->registries().ownRegistry(kid);
    EXPECT_GT(again->payload->updatedAt, before);
    EXPECT_EQ(CredRegistry::tryDecode(again->payload->registry)->entries.size(), 1U);
    // The profiles list is a registry node of another format, and appending to it is refused
    // instead of overwriting it.
    EXPECT_THROW(repo->registries().appendToRegistry(profilesNode, CredEntry{"x"}), VaultStateError);
}

}  // namespace
}  // namespace ostrel::test
