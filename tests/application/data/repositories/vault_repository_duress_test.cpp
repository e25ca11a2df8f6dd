/*
 * These tests check the codes that answer forced unlocking: delete-all codes, decoy vaults and
 * chaff identities. A typical test opens a master session, builds nodes and profiles through the
 * repository, adds a code, and then unlocks with that code's password to see which outcome variant
 * comes back. Results are checked from two sides: what a session is shown through the repository,
 * and which grant, node and method rows the dao holds. Order matters in several tests, since a
 * code covers what was held when it was made. The last test covers the registry cache when another
 * repository writes to the same database.
 */
#include <algorithm>
#include <set>

#include "tests/application/data/repositories/credential_fixture.h"

namespace ostrel::test {
namespace {

using crypto::GrantKind;
using crypto::MethodKind;
using crypto::NodeType;
using crypto::PasswordSecret;

constexpr const char* kKidPassword = "kid password";
// 24 × 60 × 60 × 1000, because the test clock counts milliseconds. The decoy test multiplies it by
// an age in days.
constexpr std::int64_t kDayMs = 86'400'000;

// The helpers turn grant rows into sets of ids, so a comparison does not depend on the order in
// which the dao returns rows.
class RepositoryDuressTest : public CredentialTest {
protected:
    // With no kind given, both structural and content grants count. A test that must tell a path
    // folder from an opened item has to pass the kind.
    std::set<std::string> grantedNodes(const std::string& credentialId, std::optional<GrantKind> kind = {}) {
        std::set<std::string> ids;
        for (const auto& grant : dao.readGrantsFor(credentialId)) {
            if (!kind || grant.kind == *kind) ids.insert(grant.nodeId);
        }
        return ids;
    }
    // The reverse of grantedNodes: which credentials hold a grant on one node, whatever its kind.
    std::set<std::string> holdersOf(const std::string& nodeId) {
        std::set<std::string> ids;
        for (const auto& grant : dao.readGrantsOn(nodeId)) ids.insert(grant.credentialId);
        return ids;
    }
    // A missing registry is recorded as a failure and gives an empty id, so the caller runs on.
    // ASSERT_TRUE would not compile here, as it can only return from a void function.
    std::string credRegistryId(const crypto::VaultSession& session, const std::string& profileId) {
        auto node = repo->registries().credRegistryFor(session, profileId);
        EXPECT_TRUE(node.has_value());
        return node ? node->id : "";
    }
    static std::set<std::string> ids(std::initializer_list<std::string> list) { return list; }
    // A folder "Bills" in "All secrets" with the secret "Power" inside.
    std::pair<OpenNode, OpenNode> billsAndPower(const crypto::VaultSession& owner) {
        const OpenNode root = rootOf(owner);
        OpenNode folder = repo->treeWriter().createChild("Bills", root, owner, NodeType::folder);
        OpenNode shared = repo->treeWriter().createChild("Power", folder, owner, NodeType::secret);
        // Names inside a braced return are not moved by themselves, hence the explicit moves.
        return {std::move(folder), std::move(shared)};
    }
};

TEST_F(RepositoryDuressTest, MasterDeleteAllCodeHoldsNothingAndWipesAtUnlock) {
    crypto::VaultSession owner = master();
    const auto code = runTask(repo->duressCodes().addDeleteAllCredential("password", "Master · delete-all password",
                                                                         PasswordSecret{"burn it all"}, owner));
    // The master's delete-all code has no grants, so unlike a profile's code it gives no list of
    // what to delete. Its unlock is reported as UnlockDuress rather than UnlockScopedDuress.
    EXPECT_TRUE(dao.readGrantsFor(code.identityId).empty());
    EXPECT_TRUE(std::holds_alternative<crypto::UnlockDuress>(unlockWith("burn it all")));
    const std::vector<CredEntry> entries = entriesOf(owner, owner.identityId());
    ASSERT_EQ(entries.size(), 2U);
    // Entry 0 is the master's own password and entry 1 the new code. The whole entry is compared,
    // including its time, which equals wall() because the test does not move the clock.
    EXPECT_EQ(entries[1], (CredEntry{code.id, code.identityId, "duress", "password", "Master · delete-all password",
                                     wall()}));
}

TEST_F(RepositoryDuressTest, ProfileDeleteAllCodesHoldWhatTheProfileHolds) {
    crypto::VaultSession owner = master();
    const auto [folder, shared] = billsAndPower(owner);
    const Profile kid = makeProfile(owner, "Kid", kKidPassword);
    repo->treeWriter().shareNodes({shared.id}, owner, kid.id);
    crypto::VaultSession kidSession = sessionOf(kKidPassword);
    const OpenNode own =
        repo->treeWriter().createLoose(std::nullopt, std::nullopt, {}, "Diary", kidSession, NodeType::secret);
    const std::string registryId = credRegistryId(owner, kid.id);
    // Sharing only "Power" also gives the profile a structural grant on "Bills", the folder above
    // it. The two codes below differ in how they treat that folder.
    ASSERT_EQ(grantedNodes(kid.id, GrantKind::structural), ids({folder.id}));

    // Made in the profile's own session: everything it opens, registry included, at top level.
    const auto byKid = runTask(
        repo->duressCodes().addDeleteAllCredential("pin", "Kid · delete-all PIN", PasswordSecret{"0000"}, kidSession));
    // Three content grants: the registry, the shared secret and the profile's own item. "Bills" is
    // not among them, because the profile's session holds it only as a path.
    EXPECT_EQ(grantedNodes(byKid.identityId, GrantKind::content), ids({registryId, shared.id, own.id}));
    // Made by the master: the folder the profile sees only as a path becomes content too.
    const auto byMaster = runTask(repo->addMethodTo("pin", MethodKind::pin, "Kid · delete-all PIN",
                                                    PasswordSecret{"9999"}, owner, kid, true));
    EXPECT_EQ(grantedNodes(byMaster.identityId, GrantKind::content), ids({registryId, shared.id, own.id, folder.id}));
    // Counted without a kind, the total is still four, so the master-made code has no structural
    // grant besides its four content grants.
    EXPECT_EQ(grantedNodes(byMaster.identityId).size(), 4U);

    std::vector<CredEntry> entries = entriesOf(owner, kid.id);
    // The profile's password comes first, then the two codes in the order they were made.
    ASSERT_EQ(entries.size(), 3U);
    EXPECT_EQ(entries[1].kind, "duress");
    EXPECT_EQ(entries[1].identityId, byKid.identityId);
    EXPECT_EQ(entries[2].kind, "duress");
    EXPECT_EQ(entries[2].inputForm(), "pin");

    crypto::UnlockOutcome outcome = unlockWith("0000");
    ASSERT_TRUE(std::holds_alternative<crypto::UnlockScopedDuress>(outcome));
    const crypto::VaultSession& duress = std::get<crypto::UnlockScopedDuress>(outcome).session;
    // "Power" sits under "Bills" in the master's vault, yet the code's grant places it at top
    // level with an empty parent. The id is printed so that a failure names the node.
    for (const std::string& id : {registryId, shared.id, own.id}) EXPECT_EQ(metaOf(duress, id).parentId, "") << id;
    EXPECT_EQ(metaOf(duress, shared.id).name, "Power");
}

TEST_F(RepositoryDuressTest, ScopedDeleteRemovesTheProfileAndWhatOnlyItHeld) {
    crypto::VaultSession owner = master();
    const auto [folder, shared] = billsAndPower(owner);
    const Profile kid = makeProfile(owner, "Kid", kKidPassword);
    // The second profile gives "Power" another holder, which is what separates it from "Diary"
    // when the deletion decides between removing a node and removing only grants.
    const Profile other = makeProfile(owner, "Other", "other password");
    repo->treeWriter().shareNodes({shared.id}, owner, kid.id);
    repo->treeWriter().shareNodes({shared.id}, owner, other.id);
    crypto::VaultSession kidSession = sessionOf(kKidPassword);
    const OpenNode own =
        repo->treeWriter().createLoose(std::nullopt, std::nullopt, {}, "Diary", kidSession, NodeType::secret);
    const std::string registryId = credRegistryId(owner, kid.id);
    const auto deleteAll = runTask(repo->duressCodes().addDeleteAllCredential("password", "Kid · delete-all",
                                                                              PasswordSecret{"duress"}, kidSession));
    // The decoy is added after the delete-all code, yet its credential must go too: credentials
    // are removed for the whole profile, while items are limited to what the code holds.
    const auto decoy = runTask(repo->duressCodes().addDecoyCredential(kidSession, {DecoyFolder{"Fake", {}}}, "password",
                                                                      "Kid · decoy", PasswordSecret{"decoy"}));
    // Made after the code: outside its scope.
    const OpenNode later =
        repo->treeWriter().createLoose(std::nullopt, std::nullopt, {}, "Later", kidSession, NodeType::secret);

    crypto::UnlockOutcome outcome = unlockWith("duress");
    ASSERT_TRUE(std::holds_alternative<crypto::UnlockScopedDuress>(outcome));
    repo->duressCodes().scopedDelete(std::get<crypto::UnlockScopedDuress>(outcome).session);

    // Held by the profile and the master only: gone for the master too.
    EXPECT_FALSE(dao.readNode(own.id).has_value());
    EXPECT_TRUE(dao.readGrantsOn(own.id).empty());
    // Also held by another profile: stays for it and the master.
    EXPECT_TRUE(dao.readNode(shared.id).has_value());
    // An exact set, so the grants of the profile and of its delete-all code on "Power" must both
    // be gone.
    EXPECT_EQ(holdersOf(shared.id), ids({owner.identityId(), other.id}));
    // The registry and every credential of the profile are gone.
    EXPECT_FALSE(dao.readNode(registryId).has_value());
    for (const std::string& id : {kid.id, deleteAll.identityId, decoy.identityId}) {
        EXPECT_TRUE(dao.readMethodsFor(id).empty()) << id;
        EXPECT_TRUE(dao.readGrantsFor(id).empty()) << id;
    }
    std::vector<std::string> listed;
    for (const Profile& profile : repo->registries().profiles(owner)) listed.push_back(profile.name);
    EXPECT_EQ(listed, (std::vector<std::string>{"Master", "Other"}));
    // The item made after the code stays with its master grant.
    EXPECT_TRUE(dao.readNode(later.id).has_value());
    // The item survives, but the profile's own grant on it does not. The master's grant remains,
    // as an item made loose in a profile's session is granted to the master as well.
    EXPECT_EQ(holdersOf(later.id), ids({owner.identityId()}));
    // With the profile's methods deleted, its ordinary password matches nothing and unlocking
    // fails.
    EXPECT_TRUE(std::holds_alternative<crypto::UnlockFailure>(unlockWith(kKidPassword)));
}

TEST_F(RepositoryDuressTest, DecoyContentIsSeenOnlyThroughTheDecoyCode) {
    crypto::VaultSession owner = master();
    const Profile kid = makeProfile(owner, "Kid", kKidPassword);
    // Counted after the profile is made, so that the profile's own nodes do not enter the
    // difference.
    const std::size_t nodesBefore = dao.readAllNodes().size();
    // The number that opens a DecoySecret is its age in days: 3 for "Airline" and 10 for "Hotel".
    // It is checked below through createdAt.
    const DecoyContent content = {DecoyFolder{
        "Travel",
        {DecoySecret{3, {field("f1", "password", "hunter2")}, "Airline"}, DecoySecret{10, {}, "Hotel"}}}};
    const auto code = runTask(
        repo->duressCodes().addDecoyCredential(owner, content, "pin", "Master · decoy PIN", PasswordSecret{"4321"}));

    // The content, the home folder it stands in and the decoy's own two registries.
    EXPECT_EQ(dao.readAllNodes().size(), nodesBefore + 6);
    // "Travel", "Airline" and "Hotel" make 3, the home folder 1 and the registries 2, so 6 new
    // nodes with one grant apiece.
    EXPECT_EQ(grantedNodes(code.identityId).size(), 6U);
    EXPECT_EQ(entriesOf(owner, owner.identityId()).back(),
              (CredEntry{code.id, code.identityId, "decoy", "pin", "Master · decoy PIN", wall()}));
    // Neither the master nor a profile sees any of it.
    const std::size_t masterView = repo->reads().buildProfileView(owner).nodes().size();
    EXPECT_EQ(repo->reads().roots(owner).size(), 1U);
    for (const std::string& id : grantedNodes(code.identityId)) {
        // The decoy's identity must be the sole holder. A grant for the master, such as loose
        // items in a profile get, would make the decoy's content show up in the real vault.
        EXPECT_EQ(holdersOf(id), ids({code.identityId})) << id;
        EXPECT_EQ(repo->reads().buildProfileView(owner).find(id), nullptr);
    }
    EXPECT_TRUE(repo->reads().masterViewOfProfile(kid.id, owner).empty());

    crypto::UnlockOutcome outcome = unlockWith("4321");
    ASSERT_TRUE(std::holds_alternative<crypto::UnlockDecoy>(outcome));
    const crypto::VaultSession& decoy = std::get<crypto::UnlockDecoy>(outcome).session;
    // The view has to stay alive to the end of the test, because home, folder and airline below
    // refer into it.
    const ProfileView view = repo->reads().buildProfileView(decoy);
    // Laid out as a master's vault: one home folder, everything below it.
    ASSERT_EQ(view.roots().size(), 1U);
    const OpenNode& home = *view.roots().front();
    EXPECT_EQ(home.payload->name, crypto::VaultCrypto::kRootName);
    ASSERT_EQ(home.payload->children.size(), 1U);
    ASSERT_NE(view.find(home.payload->children[0].id), nullptr);
    const OpenNode& folder = *view.find(home.payload->children[0].id);
    EXPECT_EQ(folder.payload->name, "Travel");
    EXPECT_EQ(folder.payload->createdAt, wall());
    ASSERT_EQ(folder.payload->children.size(), 2U);
    // The view lists two children for this folder while its stored payload lists none, so code
    // that reads children from the stored payload finds nothing here.
    EXPECT_TRUE(stored(folder).children.empty());
    const OpenNode* airline = view.find(folder.payload->children[0].id);
    ASSERT_NE(airline, nullptr);
    EXPECT_EQ(airline->payload->name, "Airline");
    // 3 × 86,400,000 = 259,200,000 ms before the clock's time. The folder itself has no age and is
    // dated wall().
    EXPECT_EQ(airline->payload->createdAt, wall() - 3 * kDayMs);
    ASSERT_EQ(airline->fields().size(), 1U);
    EXPECT_EQ(airline->fields()[0].value(), "hunter2");
    EXPECT_GT(airline->fields()[0].updatedAt(), 0);
    EXPECT_EQ(view.find(folder.payload->children[1].id)->payload->createdAt, wall() - 10 * kDayMs);
    EXPECT_EQ(repo->reads().buildProfileView(owner).nodes().size(), masterView);

    // It shows itself as the master's vault, its own code as the master password is shown.
    const std::vector<ProfileCredentials> listed = repo->credentials().credentialMethods(decoy);
    ASSERT_EQ(listed.size(), 1U);
    EXPECT_EQ(listed.front().profile.name, "Master");
    EXPECT_TRUE(listed.front().profile.isMaster);
    // The owner's list shows this same code as kind "decoy" with its label. Here the kind is "pin"
    // and the other two texts are empty, so the list does not give the decoy away.
    EXPECT_EQ(listed.front().entries, (std::vector<CredEntry>{CredEntry{code.id, code.identityId, "pin", "", "", wall()}}));
    EXPECT_EQ(decoy.payload().label, owner.payload().label);
    EXPECT_TRUE(decoy.payload().isMaster);

    // A profile's decoy shows that profile as the profile's own code does.
    crypto::VaultSession kidSession = sessionOf(kKidPassword);
    // Empty content is allowed: this decoy has no folders, and only its profile and credential
    // lists are checked.
    const auto kidCode = runTask(repo->duressCodes().addDecoyCredential(kidSession, {}, "password",
                                                                        "Kid · decoy password", PasswordSecret{"kid decoy"}));
    crypto::UnlockOutcome kidOutcome = unlockWith("kid decoy");
    ASSERT_TRUE(std::holds_alternative<crypto::UnlockDecoy>(kidOutcome));
    const crypto::VaultSession& kidDecoy = std::get<crypto::UnlockDecoy>(kidOutcome).session;
    const std::vector<Profile> kidOwn = repo->registries().profiles(kidSession);
    const std::vector<Profile> kidShown = repo->registries().profiles(kidDecoy);
    ASSERT_EQ(kidOwn.size(), 1U);
    ASSERT_EQ(kidShown.size(), 1U);
    EXPECT_EQ(kidShown.front().name, kidOwn.front().name);
    EXPECT_EQ(kidShown.front().iconId, kidOwn.front().iconId);
    EXPECT_EQ(kidShown.front().colorId, kidOwn.front().colorId);
    EXPECT_FALSE(kidShown.front().isMaster);
    EXPECT_EQ(kidDecoy.payload().label, kidSession.payload().label);
    EXPECT_EQ(repo->credentials().credentialMethods(kidDecoy).front().entries,
              (std::vector<CredEntry>{CredEntry{kidCode.id, kidCode.identityId, "password", "", "", wall()}}));
}

TEST_F(RepositoryDuressTest, ChaffAddsSixUnopenableIdentitiesThatNothingLists) {
    crypto::VaultSession owner = master();
    const Profile kid = makeProfile(owner, "Kid", kKidPassword);
    const std::size_t identitiesBefore = dao.readIdentities().size();
    const std::size_t methodsBefore = dao.readMethods().size();
    const std::size_t nodesBefore = dao.readAllNodes().size();
    // These lists and the view size are taken before the chaff and compared again at the end,
    // which shows that the chaff does not appear in them.
    const std::vector<Profile> profilesBefore = repo->registries().profiles(owner);
    const std::vector<ProfileCredentials> methodsListed = repo->credentials().credentialMethods(owner);
    const std::size_t viewBefore = repo->reads().buildProfileView(owner).nodes().size();

    const std::size_t written = repo->duressCodes().addGrantChaff();
    // Six identities with 3 to 7 grants apiece give at least 6 × 3 = 18 and at most 6 × 7 = 42.
    EXPECT_GE(written, 18U);
    EXPECT_LE(written, 42U);
    const std::vector<crypto::Identity> identities = dao.readIdentities();
    ASSERT_EQ(identities.size(), identitiesBefore + 6);
    // No unlock method is added, so there is no password or PIN through which a chaff identity
    // could be opened.
    EXPECT_EQ(dao.readMethods().size(), methodsBefore);
    // The node count grows by the same number as the grants counted below, so the chaff brings its
    // own nodes and leaves the real ones without extra grants.
    EXPECT_EQ(dao.readAllNodes().size(), nodesBefore + written);
    std::size_t chaffGrants = 0;
    // This relies on readIdentities returning the new rows after the old ones. The ASSERT above
    // keeps the loop to exactly six.
    for (std::size_t i = identitiesBefore; i < identities.size(); ++i) {
        const std::size_t held = dao.readGrantsFor(identities[i].id).size();
        EXPECT_GE(held, 3U);
        EXPECT_LE(held, 7U);
        chaffGrants += held;
    }
    EXPECT_EQ(chaffGrants, written);
    // The clock saved in the settings must equal the one in memory once the chaff is written.
    EXPECT_EQ(dao.readSetting(VaultRepository::kClockSetting), std::to_string(repo->currentClock()));

    EXPECT_EQ(repo->registries().profiles(owner), profilesBefore);
    EXPECT_EQ(repo->credentials().credentialMethods(owner), methodsListed);
    EXPECT_EQ(repo->reads().buildProfileView(owner).nodes().size(), viewBefore);
    EXPECT_EQ(kid.name, "Kid");
}

TEST_F(RepositoryDuressTest, RegistriesWrittenElsewhereShowOnceTheCacheIsInvalidated) {
    crypto::VaultSession owner = master();
    // This first call makes the repository look up its registries before the other writer adds
    // one. Without it the later check would say nothing about invalidation.
    EXPECT_EQ(repo->credentials().credentialMethods(owner).size(), 1U);

    // A profile arrives through another writer over the same database, as sync's apply
    // writes it: this repository's own counters do not move.
    VaultRepository elsewhere(vaultCrypto, VaultDao(*db), *db, wall.asFunction());
    crypto::BuiltIdentity built = runTask(elsewhere.credentials().addCredential(
        {}, "Synced", MethodKind::password, crypto::IdentityRole::unlock, PasswordSecret{"synced"}));
    // A credential alone is not listed. It needs a registry of its own, made while its session is
    // still open, and an entry in the master's list of profiles, so destroying the session comes
    // last.
    VaultRepositoryTestAccess::createCredRegistry(elsewhere, built, owner, "Synced");
    VaultRepositoryTestAccess::listProfile(elsewhere, owner, Profile{built.identity.id, "Synced", "person", false, ""});
    built.session.destroy();

    // Drops what this repository remembers of the registries, so the next listing reads the
    // database again and finds the second profile.
    repo->registries().invalidate();
    const std::vector<ProfileCredentials> listed = repo->credentials().credentialMethods(owner);
    ASSERT_EQ(listed.size(), 2U);
    EXPECT_EQ(listed[1].profile.name, "Synced");
    ASSERT_EQ(listed[1].entries.size(), 1U);
    EXPECT_EQ(listed[1].entries[0].identityId, built.identity.id);
}

}  // namespace
}  // namespace ostrel::test
