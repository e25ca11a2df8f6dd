/*
 * Checks how unlock codes are added, matched against existing ones and removed, and how wrong
 * guesses are slowed down. The repository tests start from a master session, most of them create a
 * profile called Kid, and they then compare what the calls return with the rows read back through
 * the dao. A code is more than one record: a method row, the identity it opens and an entry in a
 * registry, and removal treats these differently case by case. The lock-out state lives in the
 * settings table, so separate GuessLockout and VaultRepository objects over the same database
 * share one count. Delays run on the test's own wall clock, which moves when a test advances or
 * sets it.
 */
#include <algorithm>

#include "application/data/repositories/guess_lockout.h"
#include "tests/application/data/repositories/credential_fixture.h"

namespace ostrel::test {
namespace {

using crypto::MethodKind;
using crypto::PasswordSecret;

// Serves both as the code that opens Kid's session and, later, as a candidate code in conflict and
// removal checks, so the two uses must stay the same string.
constexpr const char* kProfilePassword = "profile password one";

class RepositoryCredentialsTest : public CredentialTest {};

// The result points into the vector passed in and is valid no longer than that vector. The caller
// below passes a temporary, which works because it compares the pointer with nullptr within the
// same expression.
const CredEntry* entryWithId(const std::vector<CredEntry>& entries, const std::string& id) {
    const auto it = std::find_if(entries.begin(), entries.end(), [&](const CredEntry& e) { return e.id == id; });
    return it == entries.end() ? nullptr : &*it;
}

// Adds one code by each of three routes (the master to itself, the master to a profile, a profile
// to itself), then checks that the code alone leads back to the right identity and that the
// registry entries match.
TEST_F(RepositoryCredentialsTest, EveryNewCodeOpensTheIdentityItWasAddedFor) {
    crypto::VaultSession owner = master();
    const Profile profile = makeProfile(owner, "Kid", kProfilePassword);

    // The master's own PIN, without a form: the entry follows the kind.
    const auto pin =
        runTask(repo->credentials().addMasterCredential(MethodKind::pin, "PIN", PasswordSecret{"2580"}, owner));
    // The master adds a pattern to the profile through the keyring.
    const auto pattern = runTask(repo->addMethodTo("pattern", MethodKind::pattern, "Kid · pattern",
                                                   PasswordSecret{"01258"}, owner, profile));
    // The profile adds its own PIN.
    crypto::VaultSession kid = sessionOf(kProfilePassword);
    // The first argument is the input form and is stored in the entry as given. The master's PIN
    // above was added without one, which is why its entry is expected with an empty form further
    // down.
    const auto own =
        runTask(repo->credentials().addUnlockMethod("pin", MethodKind::pin, "Kid · PIN", PasswordSecret{"1111"}, kid));

    struct Case {
        const char* code;
        std::string identityId;
        std::string methodId;
    };
    // Two of the codes open the same profile, so the identity alone would not show which method
    // matched; the method id tells them apart.
    for (const Case& c : {Case{"2580", owner.identityId(), pin.id}, Case{"01258", profile.id, pattern.id},
                          Case{"1111", profile.id, own.id}}) {
        crypto::VaultSession opened = sessionOf(c.code);
        EXPECT_EQ(opened.identityId(), c.identityId) << c.code;
        EXPECT_EQ(opened.methodId(), c.methodId) << c.code;
    }

    const std::vector<CredEntry> masterEntries = entriesOf(owner, owner.identityId());
    // One entry was there before the PIN was added, so the new one sits at index 1. The size is
    // asserted first because the next lines index into the vector.
    ASSERT_EQ(masterEntries.size(), 2U);
    EXPECT_EQ(masterEntries[1], (CredEntry{pin.id, owner.identityId(), "pin", "", "PIN", wall()}));
    // With no form stored, inputForm() falls back to the kind, here "pin".
    EXPECT_EQ(masterEntries[1].inputForm(), "pin");
    const std::vector<CredEntry> kidEntries = entriesOf(owner, profile.id);
    // The entry the profile was created with, then the pattern, then the PIN: entries keep the
    // order in which they were added. The last field is a plain wall time in milliseconds, unlike
    // the method row's update stamp.
    ASSERT_EQ(kidEntries.size(), 3U);
    EXPECT_EQ(kidEntries[1], (CredEntry{pattern.id, profile.id, "pattern", "pattern", "Kid · pattern", wall()}));
    EXPECT_EQ(kidEntries[2], (CredEntry{own.id, profile.id, "pin", "pin", "Kid · PIN", wall()}));
    // The profile sees its own list only, the same entries.
    const std::vector<ProfileCredentials> seenByKid = repo->credentials().credentialMethods(kid);
    ASSERT_EQ(seenByKid.size(), 1U);
    EXPECT_EQ(seenByKid[0].entries, kidEntries);
    // The stamps taken are stored with the rows that carry them.
    EXPECT_EQ(dao.readSetting(VaultRepository::kClockSetting), std::to_string(repo->currentClock()));
    // Each method's update stamp is a clock stamp, not a wall time.
    for (const auto& method : dao.readMethodsFor(profile.id)) {
        if (method.id == own.id) {
            // A stamp is the wall time shifted left by 16 plus a counter in the low bits, so
            // shifting right drops the counter: ((w << 16) + 3) >> 16 gives w again. This holds
            // here because the wall does not move during the test.
            EXPECT_EQ(method.updatedAt >> 16, wall());
        }
    }
}

// Covers the two preconditions of addMethodTo: the caller must hold a master session, and the
// master's keyring must hold a copy for the target profile. The stranger is a Profile value built
// by hand, so no keyring copy exists for its id.
TEST_F(RepositoryCredentialsTest, AddMethodToRefusesWithoutMasterOrKeyringCopy) {
    crypto::VaultSession owner = master();
    const Profile stranger{"0123456789abcdef0123456789abcdef", "Guest", "person", false, ""};
    const crypto::VaultSession other = addCredential("other");
    // Despite its name this is the number of method rows, compared again at the end to show that
    // neither refused call stored one.
    const auto generation = dao.readMethods().size();
    try {
        runTask(repo->addMethodTo("password", MethodKind::password, "x", PasswordSecret{"x"}, other, stranger));
        // Reached when nothing was thrown. A try block is used instead of EXPECT_THROW because the
        // message is compared as well; an exception of another type would escape the catch and
        // fail the test.
        ADD_FAILURE() << "a profile session managed another profile";
    } catch (const VaultStateError& error) {
        EXPECT_STREQ(error.what(), "only a master session manages other profiles");
    }
    try {
        runTask(repo->addMethodTo("password", MethodKind::password, "x", PasswordSecret{"x"}, owner, stranger));
        ADD_FAILURE() << "a method was added without a keyring copy";
    } catch (const VaultStateError& error) {
        EXPECT_STREQ(error.what(), "no management copy of Guest; cannot add a method to it");
    }
    EXPECT_EQ(dao.readMethods().size(), generation);
    // Both refusals must come before the expensive key derivation, so a call that cannot succeed
    // costs no Argon2 run.
    EXPECT_EQ(backend.argon2Calls, 0);
}

TEST_F(RepositoryCredentialsTest, KeyringHoldsEachProfilePayloadUntilRemoved) {
    crypto::VaultSession owner = master();
    const Profile profile = makeProfile(owner, "Kid", kProfilePassword);
    auto payload = repo->credentials().payloadFromKeyring(owner, profile.id);
    ASSERT_TRUE(payload.has_value());
    EXPECT_EQ(payload->label, "Kid");
    EXPECT_EQ(payload->secretKey.size(), 32U);
    // The payload carries the profile's secret key, so whoever takes it out of the keyring
    // destroys it after use.
    payload->destroy();
    repo->credentials().removeFromMasterKeyring(owner, profile.id);
    EXPECT_FALSE(repo->credentials().payloadFromKeyring(owner, profile.id).has_value());
    // Only a master session reaches the keyring.
    EXPECT_FALSE(repo->credentials().payloadFromKeyring(addCredential("x"), profile.id).has_value());
}

// Matching is case-sensitive, and a form that matches none of the known names falls back to
// password rather than failing: "PIN" in capitals gives MethodKind::password.
TEST_F(RepositoryCredentialsTest, MethodKindFollowsTheFormExactly) {
    const std::pair<const char*, MethodKind> cases[] = {{"pin", MethodKind::pin},
                                                        {"pattern", MethodKind::pattern},
                                                        {"biometric", MethodKind::biometric},
                                                        {"password", MethodKind::password},
                                                        {"PIN", MethodKind::password},
                                                        {"", MethodKind::password}};
    for (const auto& [form, kind] : cases) {
        EXPECT_EQ(methodKindForForm(form), kind) << form;
    }
}

// The name appears when two things hold: the caller asks for it and the conflict carries one.
// Either one missing gives the neutral sentence. The optional second argument replaces the word
// "password" in both places where it occurs.
TEST(CredentialConflictTest, DescribeShowsTheNameOnlyWhenRevealed) {
    const CredentialConflict named{"Kid"};
    const CredentialConflict anonymous{};
    EXPECT_EQ(named.describe(true), "This password is used by Kid. Please chose another password");
    EXPECT_EQ(named.describe(true, "PIN"), "This PIN is used by Kid. Please chose another PIN");
    EXPECT_EQ(named.describe(false, "PIN"), "This PIN can not be set. Please chose another PIN");
    EXPECT_EQ(anonymous.describe(true), "This password can not be set. Please chose another password");
    EXPECT_EQ(anonymous.describe(false, "pattern"), "This pattern can not be set. Please chose another pattern");
}

// Tells apart the three results of passwordConflict: nullopt for a free code, a conflict without a
// name for a code that is taken but not attributed, and a conflict with a name for the master when
// a registry lists the code.
TEST_F(RepositoryCredentialsTest, PasswordConflictNamesTheProfileOnlyToTheMaster) {
    crypto::VaultSession owner = master();
    const Profile profile = makeProfile(owner, "Kid", kProfilePassword);
    // A credential that no registry lists.
    crypto::BuiltIdentity loose = runTask(repo->credentials().addCredential(
        {}, "loose", MethodKind::password, crypto::IdentityRole::unlock, PasswordSecret{"loose"}));
    // Destroying the session leaves the stored credential alone, so its code is still found as
    // taken below.
    loose.session.destroy();
    crypto::VaultSession kid = sessionOf(kProfilePassword);

    EXPECT_EQ(runTask(repo->credentials().passwordConflict(crypto::PasswordSecret(kProfilePassword), owner)), CredentialConflict{"Kid"});
    EXPECT_EQ(runTask(repo->credentials().passwordConflict(crypto::PasswordSecret(kPassword), owner)), CredentialConflict{"Master"});
    EXPECT_EQ(runTask(repo->credentials().passwordConflict(crypto::PasswordSecret("loose"), owner)), CredentialConflict{});
    EXPECT_EQ(runTask(repo->credentials().passwordConflict(crypto::PasswordSecret("fresh code"), owner)), std::nullopt);
    // A profile learns that a code is taken, never by whom.
    const auto seenByKid = runTask(repo->credentials().passwordConflict(crypto::PasswordSecret(kPassword), kid));
    // Asserted, not expected, because the next line dereferences the optional.
    ASSERT_TRUE(seenByKid.has_value());
    EXPECT_EQ(seenByKid->describe(true, "PIN"), "This PIN can not be set. Please chose another PIN");
    EXPECT_EQ(profile.name, "Kid");
}

// Walks through the outcomes of removeMethodByValue: refusals that must leave all rows in place,
// then removals that succeed, then the rule that protects the last real password. The steps build
// on each other, so their order matters.
TEST_F(RepositoryCredentialsTest, RemoveByValueOutcomes) {
    crypto::VaultSession owner = master();
    const Profile masterProfile = repo->registries().profiles(owner).front();
    const Profile profile = makeProfile(owner, "Kid", kProfilePassword);
    runTask(repo->credentials().addMasterCredential(MethodKind::pin, "PIN", PasswordSecret{"2580"}, owner, "pin"));
    crypto::VaultSession kid = sessionOf(kProfilePassword);
    // The decoy is filed with the ordinary password codes and is later removed with the duress
    // flag off, while the delete-all code added next is not found there.
    runTask(repo->duressCodes().addDecoyCredential(kid, {}, "password", "Kid · decoy password",
                                                   PasswordSecret{"decoy pw"}));
    runTask(repo->duressCodes().addDeleteAllCredential("pin", "Kid · delete-all PIN", PasswordSecret{"0000"}, kid));
    const std::size_t methodsBefore = dao.readMethods().size();

    struct Case {
        bool duress;
        const char* form;
        const Profile* profile;
        const char* code;
        RemoveOutcome expected;
    };
    // Each row differs from a removable code in one respect: it is the code of the current
    // session, unknown, in the other list, of another form or of another profile. The profile
    // pointers refer to the locals above, which outlive the table.
    const Case unchanged[] = {
        {false, "password", &masterProfile, kPassword, RemoveOutcome::signedInWith},
        {false, "password", &masterProfile, "no such code", RemoveOutcome::notFound},
        {true, "pin", &masterProfile, "2580", RemoveOutcome::notFound},      // an ordinary code in the duress list
        {false, "password", &masterProfile, "2580", RemoveOutcome::notFound},  // wrong input form
        {false, "pin", &profile, "0000", RemoveOutcome::notFound},           // a duress code in the ordinary list
        {false, "password", &masterProfile, kProfilePassword, RemoveOutcome::notFound},  // another profile's
    };
    // The checks go through the master session, which has no guess limit. In a profile session the
    // third counted failure would start a delay and the remaining rows would throw GuessLockedOut.
    for (const Case& c : unchanged) {
        EXPECT_EQ(runTask(repo->credentials().removeMethodByValue(c.duress, c.form, owner, *c.profile, crypto::PasswordSecret(c.code))),
                  c.expected)
            << c.code << " " << toString(c.expected);
    }
    EXPECT_EQ(dao.readMethods().size(), methodsBefore);

    // A decoy password does not keep the profile open, so it does not count toward the
    // two: the real password is the last one. The decoy itself can go.
    EXPECT_EQ(runTask(repo->credentials().removeMethodByValue(false, "password", owner, profile, crypto::PasswordSecret(kProfilePassword))),
              RemoveOutcome::lastAccessPassword);
    EXPECT_EQ(dao.readMethods().size(), methodsBefore);
    EXPECT_EQ(runTask(repo->credentials().removeMethodByValue(false, "password", owner, profile, crypto::PasswordSecret("decoy pw"))),
              RemoveOutcome::removed);
    EXPECT_EQ(dao.readMethods().size(), methodsBefore - 1);
    // Removing the decoy must not touch the real password, which still opens the same profile.
    EXPECT_EQ(sessionOf(kProfilePassword).identityId(), profile.id);

    // With a second real password the first can go; once a profile has no method left, its
    // identity goes with it (its codes are identities of their own).
    runTask(repo->addMethodTo("password", MethodKind::password, "Password", PasswordSecret{"second pw"}, owner,
                              profile));
    EXPECT_EQ(runTask(repo->credentials().removeMethodByValue(false, "password", owner, profile, crypto::PasswordSecret(kProfilePassword))),
              RemoveOutcome::removed);
    // With N rows at the start: removing the decoy gives N - 1, adding the second password gives N
    // again, and removing the first one gives N - 1.
    EXPECT_EQ(dao.readMethods().size(), methodsBefore - 1);
    EXPECT_EQ(sessionOf("second pw").identityId(), profile.id);

    // The master's only password is the last one: the PIN does not count.
    crypto::VaultSession byPin = sessionOf("2580");
    // This session was opened with the PIN, so the password is not the code it is signed in with.
    // Through the owner session the same code gave signedInWith, as in the first table row, and
    // would not show the last-password rule.
    EXPECT_EQ(runTask(repo->credentials().removeMethodByValue(false, "password", byPin, masterProfile, crypto::PasswordSecret(kPassword))),
              RemoveOutcome::lastAccessPassword);
    EXPECT_EQ(toString(RemoveOutcome::lastAccessPassword), "RemoveOutcome.lastAccessPassword");
}

// Compares three removals by id: the sole method of a delete-all code, one of two methods of the
// master, and a method that no registry lists. They differ in whether the identity goes too.
TEST_F(RepositoryCredentialsTest, RemovingTheLastMethodOfADeleteAllCodeTakesItsIdentity) {
    crypto::VaultSession owner = master();
    makeProfile(owner, "Kid", kProfilePassword);
    crypto::VaultSession kid = sessionOf(kProfilePassword);
    const auto code =
        runTask(repo->duressCodes().addDeleteAllCredential("pin", "Kid · delete-all PIN", PasswordSecret{"0000"}, kid));
    // The code has an identity of its own, separate from Kid's, and grants are attached to it;
    // both must be gone after the removal.
    const std::string duressId = code.identityId;
    EXPECT_FALSE(dao.readGrantsFor(duressId).empty());

    repo->credentials().removeMethod(code.id, kid);
    EXPECT_TRUE(dao.readMethodsFor(duressId).empty());
    EXPECT_TRUE(dao.readGrantsFor(duressId).empty());
    // The entry is looked up under Kid's identity, not the duress one, because the code was added
    // through Kid's session and is listed there.
    EXPECT_EQ(entryWithId(entriesOf(kid, kid.identityId()), code.id), nullptr);

    // A second method of the master keeps the master identity.
    const auto pin =
        runTask(repo->credentials().addMasterCredential(MethodKind::pin, "PIN", PasswordSecret{"2580"}, owner, "pin"));
    repo->credentials().removeMethod(pin.id, owner);
    // The master is back to the method it started with, and its registry entry for the PIN has
    // gone along with the row.
    EXPECT_EQ(dao.readMethodsFor(owner.identityId()).size(), 1U);
    EXPECT_EQ(entriesOf(owner, owner.identityId()).size(), 1U);

    // A method that no registry lists goes alone: its identity stays.
    crypto::BuiltIdentity loose = runTask(repo->credentials().addCredential(
        {}, "loose", MethodKind::password, crypto::IdentityRole::unlock, PasswordSecret{"loose"}));
    loose.session.destroy();
    repo->credentials().removeMethod(loose.method.id, owner);
    EXPECT_TRUE(dao.readMethodsFor(loose.identity.id).empty());
    const auto identities = dao.readIdentities();
    // The identity is searched for in the full list because its methods are gone and can no longer
    // lead to it.
    EXPECT_TRUE(std::any_of(identities.begin(), identities.end(),
                            [&](const crypto::Identity& identity) { return identity.id == loose.identity.id; }));
}

// deleteCredentialRow removes just the method row, whereas removeMethod also drops the registry
// entry. The lists skip entries whose row is missing, so the two views of the registry differ
// afterwards.
TEST_F(RepositoryCredentialsTest, DeletedRowDropsOutOfTheListsButKeepsItsEntry) {
    crypto::VaultSession owner = master();
    const auto pin =
        runTask(repo->credentials().addMasterCredential(MethodKind::pin, "PIN", PasswordSecret{"2580"}, owner, "pin"));
    repo->credentials().deleteCredentialRow(pin.id);
    EXPECT_EQ(entriesOf(owner, owner.identityId()).size(), 1U);
    const auto registry = repo->registries().credRegistryFor(owner, owner.identityId());
    ASSERT_TRUE(registry.has_value());
    // Decoding the registry directly bypasses that filtering: the original entry and the PIN's are
    // both still there, although the list above shows one.
    EXPECT_EQ(CredRegistry::tryDecode(registry->payload->registry)->entries.size(), 2U);
    // Deleting a row that does not exist is harmless.
    repo->credentials().deleteCredentialRow("missing");
}

// ---- Lock-out of code checks ----

TEST(GuessLockoutTest, DelaysEscalateAsOnTheUnlockScreen) {
    // The index is the number of failures so far: two cost nothing, the third costs 5 s, the
    // fourth 15 s, and from the eighth on the delay stays at one hour.
    const std::int64_t expected[] = {0, 0, 0, 5'000, 15'000, 60'000, 300'000, 900'000, 3'600'000, 3'600'000, 3'600'000};
    for (std::int64_t n = 0; n < 11; ++n) EXPECT_EQ(GuessLockout::delayAfter(n), expected[n]) << n;
    // Waits are rounded up, so the text never promises too short a time. 4,200 ms becomes 5 s;
    // 59,200 ms becomes 60 s, which is already shown as 1 minute; 61,000 ms becomes 2 minutes.
    EXPECT_EQ(GuessLockedOut::message(4'200), "Try again in 5s");
    EXPECT_EQ(GuessLockedOut::message(59'200), "Try again in 1 minute");
    EXPECT_EQ(GuessLockedOut::message(60'000), "Try again in 1 minute");
    EXPECT_EQ(GuessLockedOut::message(61'000), "Try again in 2 minutes");
    EXPECT_EQ(GuessLockedOut::message(400), "Try again in 1s");
}

TEST_F(RepositoryCredentialsTest, LockoutCountsAcrossRestartsAndOnlyAnUnlockResetsIt) {
    GuessLockout lockout(dao, wall.asFunction());
    EXPECT_EQ(lockout.recordFailure(), 0);
    EXPECT_EQ(lockout.recordFailure(), 0);
    // recordFailure returns the delay that the failure just recorded has caused, so the third call
    // is the first to report a wait.
    EXPECT_EQ(lockout.recordFailure(), 5'000);
    // A fresh instance (a restart) reads the same count from the settings table.
    GuessLockout restarted(dao, wall.asFunction());
    EXPECT_EQ(restarted.remaining(), 5'000);
    EXPECT_THROW(restarted.requireAllowed(), GuessLockedOut);
    wall.advance(5'000);
    // The wait ends exactly at its last millisecond, not one later.
    EXPECT_NO_THROW(restarted.requireAllowed());
    // Serving out the delay does not clear the count: this is the fourth failure, hence 15 s and
    // not a fresh start.
    EXPECT_EQ(restarted.recordFailure(), 15'000);
    // A wall clock set back does not lengthen the wait.
    wall.set(wall() - 3'600'000);
    // Measured to the stored end time alone, the wait would now be an hour and 15 s; it is capped
    // at the delay that the count calls for.
    EXPECT_EQ(restarted.remaining(), 15'000);
    wall.set(wall() + 3'600'000 + 24LL * 3'600'000);
    EXPECT_EQ(restarted.remaining(), 0);
    // A whole day later the lock is over but the count is still four, so the next failure is the
    // fifth and costs 60 s.
    EXPECT_EQ(restarted.recordFailure(), 60'000);
    // The unlock screen's successful unlock empties the count the two share.
    dao.writeSetting(GuessLockout::kFailuresSetting, "0");
    dao.writeSetting(GuessLockout::kLockedUntilSetting, "");
    // The same object sees the settings written behind its back, so it reads the count from the
    // table on each call and does not keep a copy.
    EXPECT_EQ(restarted.failures(), 0);
    EXPECT_EQ(restarted.recordFailure(), 0);
}

TEST_F(RepositoryCredentialsTest, ProfileGuessesLockOutAndTheMasterIsNotLimited) {
    crypto::VaultSession owner = master();
    const Profile profile = makeProfile(owner, "Kid", kProfilePassword);
    crypto::VaultSession kid = sessionOf(kProfilePassword);

    // The profile's own code is no guess; wrong guesses and other profiles' codes are.
    EXPECT_EQ(runTask(repo->credentials().passwordConflict(crypto::PasswordSecret(kProfilePassword), kid)), CredentialConflict{});
    EXPECT_EQ(runTask(repo->credentials().passwordConflict(crypto::PasswordSecret("guess one"), kid)), std::nullopt);
    // Removal by value feeds the same count as the conflict check, so switching between the two
    // gives no extra guesses: this is the second failure.
    EXPECT_EQ(runTask(repo->credentials().removeMethodByValue(false, "password", kid, profile, crypto::PasswordSecret("guess two"))),
              RemoveOutcome::notFound);
    // The master's password is reported as taken and still counts, as the third failure, which
    // starts the 5 s delay.
    EXPECT_TRUE(runTask(repo->credentials().passwordConflict(crypto::PasswordSecret(kPassword), kid)).has_value());
    const int calls = backend.argon2Calls;

    // Locked for 5 s, across a new repository (a restart), before any key derivation.
    VaultRepository restarted(vaultCrypto, VaultDao(*db), *db, wall.asFunction());
    try {
        runTask(restarted.credentials().passwordConflict(crypto::PasswordSecret("guess four"), kid));
        ADD_FAILURE() << "a guess was tested while locked out";
    } catch (const GuessLockedOut& error) {
        EXPECT_STREQ(error.what(), "Try again in 5s");
    }
    EXPECT_THROW(runTask(restarted.credentials().removeMethodByValue(false, "password", kid, profile, crypto::PasswordSecret("guess four"))),
                 GuessLockedOut);
    // Neither refused call reached the key derivation, so the count is the one noted before the
    // restart.
    EXPECT_EQ(backend.argon2Calls, calls);
    // The master is not limited.
    EXPECT_EQ(runTask(restarted.credentials().passwordConflict(crypto::PasswordSecret("fresh"), owner)), std::nullopt);
    wall.advance(5'000);
    // Allowed once the 5 s are over, but it is the fourth failure and starts a 15 s delay, so the
    // next guess is refused at once.
    EXPECT_EQ(runTask(restarted.credentials().passwordConflict(crypto::PasswordSecret("guess four"), kid)), std::nullopt);
    EXPECT_THROW(runTask(restarted.credentials().passwordConflict(crypto::PasswordSecret("guess five"), kid)), GuessLockedOut);
}

TEST_F(RepositoryCredentialsTest, GuessesStartedTogetherMeetEachOthersCount) {
    crypto::VaultSession owner = master();
    makeProfile(owner, "Kid", kProfilePassword);
    crypto::VaultSession kid = sessionOf(kProfilePassword);

    // Six checks started before any of them has derived its key: each is counted as it
    // starts, so the fourth already meets the delay the first three set.
    std::vector<QCoro::Task<std::optional<CredentialConflict>>> guesses;
    // A QCoro task runs up to its first suspension when it is called, so the counting happens in
    // this loop. An exception thrown there is kept in the task and surfaces when the task is run
    // below.
    for (int i = 0; i < 6; ++i)
        guesses.push_back(repo->credentials().passwordConflict(crypto::PasswordSecret("guess " + std::to_string(i)), kid));
    int refused = 0;
    for (auto& guess : guesses) {
        try {
            EXPECT_EQ(runTask(std::move(guess)), std::nullopt);
        } catch (const GuessLockedOut&) {
            ++refused;
        }
    }
    // Guesses 0 to 2 are counted and allowed; guesses 3 to 5 meet the 5 s delay. The refused ones
    // are not counted themselves, so the stored count stays at three.
    EXPECT_EQ(refused, 3);
    EXPECT_EQ(GuessLockout(dao, wall.asFunction()).failures(), 3);

    // The session's own code, counted while it runs, is taken back once it is known.
    wall.advance(5'000);
    EXPECT_EQ(runTask(repo->credentials().passwordConflict(crypto::PasswordSecret(kProfilePassword), kid)), CredentialConflict{});
    EXPECT_EQ(GuessLockout(dao, wall.asFunction()).failures(), 3);
    // While it ran, the check stood as a fourth failure. Taking it back must also undo the delay
    // that came with it, or the profile would be locked out by its own code.
    EXPECT_EQ(GuessLockout(dao, wall.asFunction()).remaining(), 0);
}

}  // namespace
}  // namespace ostrel::test
