/*
 * Checks what a freshly created vault holds, how unlocking answers, what is left after a wipe, and
 * how the account authority's key pair is found or made. Each test works on the vault its fixture
 * has set up, takes sessions of it from master(), and reads results back through the repository or
 * straight from dao. The backend counts its Argon2 runs from zero in each test, and the expected
 * counts are running totals, so adding or moving an unlock changes the later ones.
 */
#include <algorithm>

#include "application/data/profiles/profile_registry.h"
#include "tests/application/data/repositories/repository_fixture.h"

namespace ostrel::test {
namespace {

using crypto::GrantKind;

class RepositoryVaultTest : public RepositoryTest {};

TEST_F(RepositoryVaultTest, NewVaultHoldsFiveMasterGrantsAndItsRegistries) {
    crypto::VaultSession session = master();
    std::vector<std::string> granted;
    for (const auto& grant : grantsOf(session.identityId())) {
        EXPECT_EQ(grant.kind, GrantKind::content);
        granted.push_back(grant.nodeId);
    }
    // The exact count makes an extra grant fail as well as a missing one. Two of the five are then
    // looked up by their fixed ids, once each, so a duplicate fails too.
    ASSERT_EQ(granted.size(), 5U);
    EXPECT_EQ(std::count(granted.begin(), granted.end(), VaultRepository::kAuthorityId), 1);
    EXPECT_EQ(std::count(granted.begin(), granted.end(), VaultRepository::kKeyringId), 1);

    // Only "All secrets" shows: the registries and the keyring are top-level registry
    // nodes, and the authority has no row.
    std::vector<OpenNode> roots = repo->reads().roots(session);
    ASSERT_EQ(roots.size(), 1U);
    EXPECT_EQ(roots[0].payload->name, "All secrets");
    // The authority is therefore a grant without a node: code that walks the grants must expect no
    // row behind this one.
    EXPECT_FALSE(dao.readNode(VaultRepository::kAuthorityId).has_value());

    const std::vector<Profile> profiles = repo->registries().profiles(session);
    ASSERT_EQ(profiles.size(), 1U);
    EXPECT_EQ(profiles[0], (Profile{session.identityId(), "Master", "shield", true, ""}));

    const auto credNode = repo->registries().credRegistryNode(session);
    ASSERT_TRUE(credNode.has_value());
    const auto registry = CredRegistry::tryDecode(credNode->payload->registry);
    ASSERT_TRUE(registry.has_value());
    EXPECT_EQ(registry->owner, session.identityId());
    EXPECT_FALSE(registry->name.has_value());
    ASSERT_EQ(registry->entries.size(), 1U);
    // An entry carries two ids: its own is that of the unlock method, and identityId is the
    // identity which that method opens.
    EXPECT_EQ(registry->entries[0].id, session.methodId());
    EXPECT_EQ(registry->entries[0].identityId, session.identityId());
    EXPECT_EQ(registry->entries[0].kind, "password");
    EXPECT_EQ(registry->entries[0].label, "Master password");
    EXPECT_NE(registry->entries[0].created, 0);
    EXPECT_EQ(credNode->payload->name, "");
    EXPECT_EQ(credNode->payload->updatedAt, 0);

    const auto keyring = VaultRepositoryTestAccess::keyringNode(*repo, session);
    ASSERT_TRUE(keyring.has_value());
    // Compared as exact text, so a change in spacing or layout of the encoding fails here too.
    EXPECT_EQ(keyring->payload->registry, R"({"keyring":{}})");
    // Writing the vault took no stamp.
    EXPECT_FALSE(dao.readSetting(VaultRepository::kClockSetting).has_value());
}

TEST_F(RepositoryVaultTest, UnlockDerivesOnceAndTellsRightFromWrong) {
    const auto right = runTask(repo->unlock(crypto::PasswordSecret{kPassword}));
    ASSERT_TRUE(std::holds_alternative<crypto::UnlockSuccess>(right));
    const auto& session = std::get<crypto::UnlockSuccess>(right).session;
    // master() adds no derivation of its own, otherwise the count below would be above 1.
    EXPECT_EQ(session.identityId(), master().identityId());
    EXPECT_TRUE(session.payload().isMaster);
    EXPECT_EQ(backend.argon2Calls, 1);

    const auto wrong = runTask(repo->unlock(crypto::PasswordSecret{"wrong"}));
    EXPECT_TRUE(std::holds_alternative<crypto::UnlockFailure>(wrong));
    // A wrong password costs a full derivation too, taking the total from 1 to 2, and comes back
    // as a value, not as an exception.
    EXPECT_EQ(backend.argon2Calls, 2);

    // A raw key stays the caller's: it is still live after the unlock.
    crypto::RawKeySecret raw{master().exportKek()};
    const auto byKey = runTask(repo->unlock(crypto::UnlockSecret(crypto::RawKeySecret{raw.key.clone()})));
    EXPECT_TRUE(std::holds_alternative<crypto::UnlockSuccess>(byKey));
    // Still 2: a raw key skips the password derivation.
    EXPECT_EQ(backend.argon2Calls, 2);
}

TEST_F(RepositoryVaultTest, UnlockWithoutAVaultFailsWithoutKeyDerivation) {
    repo->wipe();
    const auto outcome = runTask(repo->unlock(crypto::PasswordSecret{kPassword}));
    EXPECT_TRUE(std::holds_alternative<crypto::UnlockFailure>(outcome));
    // A missing vault and a wrong password give the same outcome type; only the count of 0 shows
    // that the unlock stopped before deriving.
    EXPECT_EQ(backend.argon2Calls, 0);
}

TEST_F(RepositoryVaultTest, CreateVaultAfterAWipeOpensTheNewVault) {
    repo->wipe();
    crypto::VaultSession session = runTask(repo->createVault("new password"));
    EXPECT_EQ(backend.argon2Calls, 1);
    // master() still stands for the wiped vault, so differing ids show that a new identity was
    // made.
    EXPECT_NE(session.identityId(), master().identityId());
    EXPECT_EQ(repo->reads().roots(session).size(), 1U);
    EXPECT_EQ(repo->registries().profiles(session).size(), 1U);
}

TEST_F(RepositoryVaultTest, AccountAuthorityFromTheGrant) {
    crypto::VaultSession session = master();
    auto authority = repo->authority().accountAuthority(session);
    ASSERT_TRUE(authority.has_value());
    EXPECT_EQ(authority->publicKey, *repo->header()->authorityPublicKey);
    // The private key is an Ed25519 seed: deriving the public key from it again proves that the
    // two halves belong together.
    EXPECT_EQ(backend.ed25519FromSeed(authority->privateKey.bytes()).publicKey, authority->publicKey);
    // False means nothing had to be made, as header and grant are both in place.
    EXPECT_FALSE(repo->authority().ensureAuthority(session));
    EXPECT_FALSE(repo->authority().accountAuthorityPq(session).has_value());

    // Without an authority key in the header, even the grant gives nothing.
    dao.writeHeader([&] {
        crypto::VaultHeader header = *repo->header();
        header.authorityPublicKey.reset();
        return header;
    }());
    EXPECT_FALSE(repo->authority().accountAuthority(session).has_value());

    // A credential that holds no authority grant and is not a master's gets none.
    crypto::VaultSession other = addCredential("Kid");
    EXPECT_FALSE(repo->authority().accountAuthority(other).has_value());
    // The header still lacks its authority key here, so the refusal comes from the session not
    // being a master's.
    EXPECT_FALSE(repo->authority().ensureAuthority(other));
}

TEST_F(RepositoryVaultTest, OlderVaultGetsADerivedAuthorityOnce) {
    crypto::VaultSession session = master();
    crypto::VaultHeader header = *repo->header();
    header.authorityPublicKey.reset();
    dao.writeHeader(header);
    // Both traces have to go, the public key in the header and the master's grant, for the vault
    // to look as if it never had an authority.
    dao.deleteGrant(session.identityId(), VaultRepository::kAuthorityId);
    int hookCalls = 0;
    // Set after the rows are prepared, so the count covers only the calls below: the first makes
    // the authority and reports one change, the second finds it and stays silent.
    repo->setOnChange([&] { ++hookCalls; });

    EXPECT_TRUE(repo->authority().ensureAuthority(session));
    EXPECT_FALSE(repo->authority().ensureAuthority(session));
    EXPECT_EQ(hookCalls, 1);
    const auto stored = repo->header()->authorityPublicKey;
    ASSERT_TRUE(stored.has_value());
    auto authority = repo->authority().accountAuthority(session);
    ASSERT_TRUE(authority.has_value());
    EXPECT_EQ(authority->publicKey, *stored);
    // The derivation depends only on the master identity and the vault id.
    auto again = repo->authority().accountAuthority(master());
    EXPECT_EQ(toHex(again->privateKey.bytes()), toHex(authority->privateKey.bytes()));
    // The change was announced through the hook, yet it took no stamp from the stored clock.
    EXPECT_FALSE(dao.readSetting(VaultRepository::kClockSetting).has_value());
}

}  // namespace
}  // namespace ostrel::test
