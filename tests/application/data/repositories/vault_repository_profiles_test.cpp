/*
 * Runs the vault repository's sharing and profile operations through sessions of different
 * credentials, then checks the stored rows, grants and keys that result. A master session builds a
 * small tree and shares nodes with added credentials. An operation such as revoking, deleting or
 * removing follows, and the tests ask who can still reach a node key. That question goes through
 * the credential's own content grant, so a row that still exists and a row that is still readable
 * are checked separately. Opened node keys are destroyed by hand at the end of each test.
 */
#include <algorithm>

#include "application/data/profiles/profile_registry.h"
#include "crypto/model/aad.h"
#include "crypto/model/ids.h"
#include "crypto/primitives/chunked_cipher.h"
#include "crypto/primitives/crypto_errors.h"
#include "tests/application/data/repositories/repository_fixture.h"

namespace ostrel::test {
namespace {

using crypto::GrantKind;
using crypto::GrantRecord;
using crypto::NodeType;
using crypto::SecureBytes;

class RepositoryProfilesTest : public RepositoryTest {
protected:
    // The node key through the credential's own content grant.
    std::optional<SecureBytes> keyThrough(const crypto::VaultSession& session, const std::string& nodeId) {
        // Structural grants on the same node are skipped, so an empty result means "no content
        // access" even when the credential still holds some grant there. A key that is returned
        // belongs to the caller, who has to destroy it.
        for (const GrantRecord& grant : dao.readGrantsOn(nodeId)) {
            if (grant.credentialId == session.identityId() && grant.kind == GrantKind::content) {
                return session.openGrant(grant);
            }
        }
        return std::nullopt;
    }
};

TEST_F(RepositoryProfilesTest, RevokingAnItemRekeysItForTheOthersAndKeepsItsAttachments) {
    crypto::VaultSession session = master();
    crypto::VaultSession kid = addCredential("Kid");
    crypto::VaultSession partner = addCredential("Partner");
    OpenNode root = rootOf(session);
    OpenNode folder = repo->treeWriter().createChild("Shared", root, session, NodeType::folder);
    OpenNode card = repo->treeWriter().createChild("Card", folder, session, NodeType::secret,
                                                   {.fields = {field("a", "password", "pin 1234")}});
    repo->treeWriter().shareNodes({card.id}, session, kid.identityId());
    repo->treeWriter().shareNodes({card.id}, session, partner.identityId());
    const Bytes photo = toBytes("a small photo's bytes");
    Bytes container;
    const std::string mediaId = attach(card, photo, container);
    // Grants and sealed bytes are captured before the revocation, because the later checks compare
    // old against new for the same node.
    const auto before = dao.readGrantsOn(card.id);
    const std::vector<std::uint8_t> rowBefore = dao.readNode(card.id)->sealed;
    // The kid's key has to be opened now: after the revocation no content grant is left to open it
    // from. Keeping it lets the test play a profile that remembered its old key.
    std::optional<SecureBytes> kidKey = keyThrough(kid, card.id);
    ASSERT_TRUE(kidKey.has_value());

    repo->profileAccess().revokeNodeFromProfile(card.id, session, kid.identityId());

    const crypto::NodeRecord row = *dao.readNode(card.id);
    EXPECT_NE(row.sealed, rowBefore);
    // Dropping the grant alone would not pass here. The row must be sealed under a fresh key, so
    // that the remembered one fails to decrypt it.
    EXPECT_THROW(vaultCrypto.openNode(*kidKey, row), crypto::DecryptionFailure);
    EXPECT_FALSE(keyThrough(kid, card.id).has_value());
    // The kid's structural grant on the folder went with its last item there.
    EXPECT_TRUE(grantsOf(kid.identityId()).empty());
    // The master and the remaining profile must both reach the new key through their own grants,
    // without sharing the card again.
    for (const crypto::VaultSession* holder : {&session, &partner}) {
        std::optional<SecureBytes> key = keyThrough(*holder, card.id);
        ASSERT_TRUE(key.has_value());
        EXPECT_EQ(vaultCrypto.openNode(*key, row).name, "Card");
        // The attachment opens with the new node key: same file key, new wrapping.
        SecureBytes fileKey = SecureBytes::take(
            backend.aeadDecrypt(wrappedKeyOf(mediaId), *key, crypto::Aad::mediaKey(mediaId, kAttachmentMime)));
        // The container was filled before the revocation and is not fetched again, so decrypting
        // it proves the file contents did not need re-encrypting.
        EXPECT_EQ(crypto::ChunkedCipher::decrypt(backend, container, mediaId, fileKey), photo);
        fileKey.destroy();
        key->destroy();
    }
    // Every remaining holder's grant is newer than the one it replaced.
    for (const GrantRecord& grant : dao.readGrantsOn(card.id)) {
        const auto old = std::find_if(before.begin(), before.end(),
                                      [&](const GrantRecord& g) { return g.credentialId == grant.credentialId; });
        // This also fails if the rekeying granted the card to a credential that did not hold it
        // before.
        ASSERT_NE(old, before.end());
        EXPECT_GT(grant.updatedAt, old->updatedAt);
    }

    // A profile session cannot take items away.
    repo->profileAccess().revokeNodeFromProfile(card.id, partner, partner.identityId());
    // The call from a profile session is expected to return quietly and change nothing, even
    // though the partner names itself as the profile to revoke.
    EXPECT_TRUE(keyThrough(partner, card.id).has_value());
    kidKey->destroy();
    for (OpenNode* node : {&root, &folder, &card}) node->key.destroy();
}

// Covers both origins of a shared item: one the master made and shared, and one made in the
// profile's own session. In either case deletion by the profile takes away its own access and
// leaves the row and the master's grant.
TEST_F(RepositoryProfilesTest, AProfilesDeletionLeavesWhatTheMasterHolds) {
    crypto::VaultSession session = master();
    crypto::VaultSession kid = addCredential("Kid");
    OpenNode root = rootOf(session);
    OpenNode card = repo->treeWriter().createChild("Card", root, session, NodeType::secret);
    repo->treeWriter().shareNodes({card.id}, session, kid.identityId());
    // Made in the kid's session: granted to the kid and the master.
    OpenNode own = repo->treeWriter().createLoose(std::nullopt, std::nullopt, {}, "Own", kid, NodeType::secret);

    repo->profileAccess().profileDelete(card.id, kid);
    repo->profileAccess().profileDelete(own.id, kid);
    for (const std::string& id : {card.id, own.id}) {
        EXPECT_TRUE(dao.readNode(id).has_value()) << id;
        EXPECT_FALSE(keyThrough(kid, id).has_value());
        std::optional<SecureBytes> key = keyThrough(session, id);
        ASSERT_TRUE(key.has_value());
        key->destroy();
    }
    for (OpenNode* node : {&root, &card, &own}) node->key.destroy();
}

TEST_F(RepositoryProfilesTest, AProfileRemovingAChildLeavesWhatTheMasterHolds) {
    crypto::VaultSession session = master();
    crypto::VaultSession kid = addCredential("Kid");
    OpenNode root = rootOf(session);
    OpenNode folder = repo->treeWriter().createChild("Shared", root, session, NodeType::folder);
    OpenNode card = repo->treeWriter().createChild("Card", folder, session, NodeType::secret);
    repo->treeWriter().shareNodes({folder.id, card.id}, session, kid.identityId());

    // The kid removes the card from the folder both of them hold: the row stays for the
    // master, only the kid's grant goes.
    const crypto::NodePayload listed = stored(folder);
    // The folder key is cloned so that this second handle owns its own copy; both copies are
    // destroyed at the end.
    OpenNode kidsFolder{folder.id, listed, folder.key.clone()};
    // The card is the folder's only child, so the front entry of the listing is the card.
    repo->archive().deleteChild(listed.children.front(), kidsFolder, kid);
    EXPECT_TRUE(dao.readNode(card.id).has_value());
    EXPECT_FALSE(keyThrough(kid, card.id).has_value());
    std::optional<SecureBytes> key = keyThrough(session, card.id);
    ASSERT_TRUE(key.has_value());
    key->destroy();
    for (OpenNode* node : {&root, &folder, &card, &kidsFolder}) node->key.destroy();
}

TEST_F(RepositoryProfilesTest, AccessQueriesNameTheProfilesThatHoldAnItem) {
    crypto::VaultSession session = master();
    crypto::VaultSession kid = addCredential("Kid");
    OpenNode root = rootOf(session);
    OpenNode folder = repo->treeWriter().createChild("Travel", root, session, NodeType::folder);
    OpenNode inner = repo->treeWriter().createChild("Trips", folder, session, NodeType::folder);
    OpenNode passport = repo->treeWriter().createChild("passport", inner, session, NodeType::secret);
    OpenNode atlas = repo->treeWriter().createChild("Atlas", folder, session, NodeType::secret);
    repo->treeWriter().shareNodes({passport.id, atlas.id}, session, kid.identityId());
    // The kid is no listed profile; list it as the profiles registry would.
    std::optional<OpenNode> registry = repo->registries().profilesRegistryNode(session);
    ASSERT_TRUE(registry.has_value());
    std::vector<Profile> listed = ProfileRegistry::decode(registry->payload->registry);
    // The access queries answer with profile names, and the credential added by the fixture has no
    // registry entry to take one from.
    listed.push_back(Profile{kid.identityId(), "Kid", "person", false, ""});
    repo->registries().writeProfiles(*registry, listed);

    const std::vector<Profile> withAccess = repo->profileAccess().profilesWithAccessTo(passport.id, session);
    // The master also holds the passport but is not reported, so the kid is the single result.
    ASSERT_EQ(withAccess.size(), 1U);
    EXPECT_EQ(withAccess[0].name, "Kid");
    // Structural grants count for the chips, not for access.
    EXPECT_TRUE(repo->profileAccess().profilesWithAccessTo(inner.id, session).empty());
    // Asked for several nodes at once: the same answers, in the order asked.
    const auto each =
        repo->profileAccess().profilesWithAccessTo(std::vector<std::string>{inner.id, passport.id, atlas.id}, session);
    ASSERT_EQ(each.size(), 3U);
    EXPECT_TRUE(each[0].empty());
    EXPECT_EQ(each[1], withAccess);
    EXPECT_EQ(each[2], withAccess);
    const auto byNode = repo->profileAccess().profilesByNode({inner.id, root.id}, session);
    // Two nodes are asked for and one entry comes back: a node with no profile to name, here the
    // root, is left out rather than paired with an empty list.
    ASSERT_EQ(byNode.size(), 1U);
    EXPECT_EQ(byNode[0].first, inner.id);
    EXPECT_EQ(byNode[0].second, std::vector<std::string>{"Kid"});

    const auto items = repo->profileAccess().sharedItemsFor(session, kid.identityId());
    ASSERT_EQ(items.size(), 2U);
    // Passport was created and shared first, yet Atlas is expected first, so the result does not
    // follow creation order. The last field is the folder path without the root: Atlas sits in
    // "Travel", passport in "Travel › Trips". The folders themselves, held only structurally, are
    // not listed.
    EXPECT_EQ(items[0], (VaultRepository::SharedItem{atlas.id, "Atlas", NodeType::secret, "Travel"}));
    EXPECT_EQ(items[1], (VaultRepository::SharedItem{passport.id, "passport", NodeType::secret, "Travel › Trips"}));
    // Only a master asks.
    EXPECT_TRUE(repo->profileAccess().sharedItemsFor(kid, kid.identityId()).empty());
    EXPECT_TRUE(repo->profileAccess().profilesWithAccessTo(passport.id, kid).empty());
    registry->key.destroy();
    for (OpenNode* node : {&root, &folder, &inner, &passport, &atlas}) node->key.destroy();
}

TEST_F(RepositoryProfilesTest, AProfileIsCreatedEditedAndRemovedWithItsCredentials) {
    crypto::VaultSession session = master();
    const Profile made =
        runTask(repo->profileAccess().createProfile(session, "Kid", "child_care", "", crypto::PasswordSecret("kid's password")));
    // The id is generated, so it is compared with itself here; the unlock below ties it to the
    // session's identity.
    EXPECT_EQ(made, (Profile{made.id, "Kid", "child_care", false, ""}));
    std::vector<Profile> listed = repo->registries().profiles(session);
    // The registry already lists one profile before the new one, hence two now and one again after
    // the removal.
    ASSERT_EQ(listed.size(), 2U);
    EXPECT_EQ(listed[1], made);
    EXPECT_EQ(VaultRepositoryTestAccess::keyringSize(*repo, session), 1U);

    // The new password opens the new profile, which sees no item.
    auto outcome = runTask(repo->unlock(crypto::PasswordSecret{"kid's password"}));
    ASSERT_TRUE(std::holds_alternative<crypto::UnlockSuccess>(outcome));
    // This refers to the session inside the outcome, so the outcome must stay alive and unassigned
    // while it is used.
    crypto::VaultSession& kid = std::get<crypto::UnlockSuccess>(outcome).session;
    EXPECT_EQ(kid.identityId(), made.id);
    EXPECT_TRUE(repo->reads().roots(kid).empty());
    // Creating and removing profiles from a profile session throws, unlike the revocation and the
    // queries above, which quietly do nothing or return empty.
    EXPECT_THROW(runTask(repo->profileAccess().createProfile(kid, "Other", "person", "", crypto::PasswordSecret("x"))), VaultStateError);
    EXPECT_THROW(repo->profileAccess().removeProfile(session.identityId(), kid), VaultStateError);

    repo->profileAccess().editProfile(session, made.id, "Junior", "school", "teal");
    listed = repo->registries().profiles(session);
    ASSERT_EQ(listed.size(), 2U);
    // An edit replaces the name and the other details but keeps the id and the position in the
    // list.
    EXPECT_EQ(listed[1], (Profile{made.id, "Junior", "school", false, "teal"}));

    repo->profileAccess().removeProfile(made.id, session);
    EXPECT_EQ(repo->registries().profiles(session).size(), 1U);
    // Removal has to clear every trace tied to the id: the registry entry, the grants, the unlock
    // methods and the keyring entry, whose count falls from 1 back to 0.
    EXPECT_TRUE(grantsOf(made.id).empty());
    EXPECT_TRUE(dao.readMethodsFor(made.id).empty());
    EXPECT_EQ(VaultRepositoryTestAccess::keyringSize(*repo, session), 0U);
    // One derivation for creating the profile and one for unlocking it make two. If the refused
    // creation hashed its password before checking the session, the count would be three.
    EXPECT_EQ(backend.argon2Calls, 2);
}

}  // namespace
}  // namespace ostrel::test
