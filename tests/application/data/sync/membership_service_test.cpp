/*
 * The membership document that MembershipService keeps in the device's settings is tested here:
 * who is in the roster, which directory entries count, and what a removal needs. The fixture
 * supplies this device, a phone and a service whose clock stands still. Several tests go around
 * the service: they read the stored document, plant entries as another syncing device could, write
 * it back, and then check what the service admits or passes on to the peer store. Calls that need
 * the authority take a master session.
 */
#include <gtest/gtest.h>

#include "application/data/repositories/vault_state_error.h"
#include "application/data/sync/device_sync.h"
#include "application/data/sync/membership_service.h"
#include "crypto/common/base64.h"
#include "link/in_memory_peer_store.h"
#include "tests/application/data/repositories/credential_fixture.h"
#include "tests/support/qt/run_task.h"

namespace ostrel::test {
namespace {

class MembershipServiceTest : public CredentialTest {
protected:
    // Each identity has two key pairs with separate uses: the roster lists devices by exchange
    // key, while the directory, the revocations and the peer store look them up by signing key.
    std::shared_ptr<link::DeviceIdentity> identityOf(const std::string& name, const std::string& signature = "") {
        auto identity = std::make_shared<link::DeviceIdentity>();
        identity->signingKeyPair = backend.generateEd25519KeyPair();
        identity->exchangeKeyPair = backend.generateX25519KeyPair();
        identity->displayName = name;
        identity->deviceSignature = signature;
        return identity;
    }
    std::optional<std::string> storedText() { return dao.readSetting(DeviceSync::kMembershipSetting); }
    // Reads the database anew on each call, so it shows what was really written. It needs a
    // document to be there, as storedText() is empty until one has been stored.
    AccountMembership stored() { return AccountMembership::fromBytes(crypto::fromBase64(*storedText())); }

    std::shared_ptr<link::DeviceIdentity> self = identityOf("Desk", "desk-machine");
    std::shared_ptr<link::DeviceIdentity> phone = identityOf("Phone");
    // The clock reads 1000 throughout, so a time that grows during a test cannot come from time
    // passing. The service is declared after self, which it is built with.
    MembershipService service{backend, VaultDao(*db), *repo, self, [] { return std::int64_t{1000}; }};
};

TEST_F(MembershipServiceTest, EnsureCreatesThisDeviceAloneOnce) {
    EXPECT_FALSE(storedText());
    const AccountMembership created = service.ensure();
    EXPECT_EQ(created.roster.epoch(), 0);
    EXPECT_EQ(created.roster.members(), std::vector<Bytes>{self->exchangeKeyPair.publicKey});
    ASSERT_EQ(created.directory.devices().size(), 1u);
    EXPECT_EQ(created.directory.devices().front().name, "Desk");
    // A second call has to return the document already there; a new one in its place would drop
    // the devices admitted since.
    EXPECT_EQ(service.ensure(), created);
    EXPECT_EQ(stored(), created);
}

TEST_F(MembershipServiceTest, RemovalPasswordLifecycle) {
    // While no password is set, any input passes, the empty one included.
    for (const char* any : {"", "whatever"}) EXPECT_TRUE(runTask(service.verifyRemovalPassword(any)));
    runTask(service.setRemovalPassword("first"));
    EXPECT_TRUE(service.hasRemovalPassword());
    EXPECT_TRUE(runTask(service.verifyRemovalPassword("first")));
    EXPECT_FALSE(runTask(service.verifyRemovalPassword("First")));

    // The whole stored text is kept, to show that a refused change writes nothing at all. Leaving
    // out the current password is refused just like a wrong one.
    const std::optional<std::string> before = storedText();
    EXPECT_THROW(runTask(service.setRemovalPassword("second")), RemovalPasswordMismatch);
    EXPECT_THROW(runTask(service.setRemovalPassword("second", "wrong")), RemovalPasswordMismatch);
    EXPECT_EQ(storedText(), before);

    runTask(service.setRemovalPassword("second", "first"));
    EXPECT_TRUE(runTask(service.verifyRemovalPassword("second")));
    // The service's clock still reads 1000 at the next change, so the later time expected below
    // has to come from moving past the previous stamp. Merging depends on it, since the guard with
    // the higher time replaces the other.
    const std::int64_t stamped = stored().guard->updated;
    runTask(service.setRemovalPassword("", "second"));
    EXPECT_FALSE(service.hasRemovalPassword());
    // Clearing the password keeps a guard without one instead of dropping the record, so the
    // clearing has a time of its own to be compared with a password set earlier on another device.
    ASSERT_TRUE(stored().guard);
    EXPECT_GT(stored().guard->updated, stamped);
    EXPECT_TRUE(runTask(service.verifyRemovalPassword("anything")));
}

TEST_F(MembershipServiceTest, OnlyAMasterRemovesAndTheRemovedDeviceLeavesTheRoster) {
    crypto::VaultSession masterSession = master();
    service.admit(phone->exchangeKeyPair.publicKey, phone->signingKeyPair.publicKey, "Phone", "", &masterSession);

    const Profile profile = makeProfile(masterSession, "Guest", "guest-code-1");
    // This session is opened with the profile's own code, so it belongs to a valid user of the
    // vault who is not the master.
    crypto::VaultSession guest = sessionOf("guest-code-1");
    const std::optional<std::string> before = storedText();
    // Caught by hand rather than with EXPECT_THROW, because the message is checked too.
    // ADD_FAILURE covers the case that nothing is thrown.
    try {
        service.remove(guest, phone->exchangeKeyPair.publicKey, phone->signingKeyPair.publicKey);
        ADD_FAILURE() << "a profile removed a device";
    } catch (const VaultStateError& error) {
        EXPECT_STREQ(error.what(), MembershipService::kMasterOnly);
    }
    EXPECT_EQ(storedText(), before);

    // Without the removed device's exchange key given, its directory entry names it.
    service.remove(masterSession, std::nullopt, phone->signingKeyPair.publicKey);
    const AccountMembership after = stored();
    // A roster starts at epoch 0, and one admission and one removal together leave it at 1.
    EXPECT_EQ(after.roster.epoch(), 1);
    EXPECT_EQ(after.roster.members(), std::vector<Bytes>{self->exchangeKeyPair.publicKey});
    // The removed device leaves the roster but not the records: a revocation is added, and its
    // directory entry stays with a removal time, so other devices can learn of the removal.
    EXPECT_NE(after.revocations.find(phone->signingKeyPair.publicKey), nullptr);
    EXPECT_TRUE(after.directory.entryFor(phone->signingKeyPair.publicKey)->removedAt);
    // Being in the list of revocations is not enough. The entry also has to remain after
    // effectiveRevocations() has judged the list by the authority's public key from the vault
    // header.
    const auto authorityKey = *dao.readHeader()->authorityPublicKey;
    EXPECT_NE(after.effectiveRevocations(backend, authorityKey).find(phone->signingKeyPair.publicKey), nullptr);
    (void)profile;
}

TEST_F(MembershipServiceTest, ARemovedDeviceUnknownToTheDirectoryStillLeavesTheRoster) {
    crypto::VaultSession masterSession = master();
    // Writes the first document, which stored() needs below.
    service.ensure();
    // The roster lists a device whose directory entry never arrived.
    AccountMembership m = stored();
    m.roster = m.roster.admit(backend, phone->exchangeKeyPair.publicKey, self->exchangeKeyPair);
    dao.writeSetting(DeviceSync::kMembershipSetting, crypto::toBase64(m.toBytes()));
    // Only the signing key is given, and no directory entry links it to an exchange key, yet the
    // phone must not stay in the roster.
    service.remove(masterSession, std::nullopt, phone->signingKeyPair.publicKey);
    EXPECT_EQ(stored().roster.members(), std::vector<Bytes>{self->exchangeKeyPair.publicKey});
}

TEST_F(MembershipServiceTest, ReconcileLearnsOnlyAdmittedDevicesAndForgetsRemovedOnes) {
    crypto::VaultSession masterSession = master();
    const auto admitted = identityOf("Laptop");
    // The underscore is there because unsigned is a C++ keyword.
    const auto unsigned_ = identityOf("Stranger");
    const auto removed = identityOf("Old tablet");
    service.admit(admitted->exchangeKeyPair.publicKey, admitted->signingKeyPair.publicKey, "Laptop", "",
                  &masterSession);
    service.admit(removed->exchangeKeyPair.publicKey, removed->signingKeyPair.publicKey, "Old tablet", "",
                  &masterSession);
    // An entry some syncing device wrote, signed by nobody.
    AccountMembership m = stored();
    m = m.withDirectory(m.directory.withDevice(DeviceEntry{.deviceKey = unsigned_->signingKeyPair.publicKey,
                                                           .name = "Stranger",
                                                           .encryptionKey = unsigned_->exchangeKeyPair.publicKey,
                                                           .updated = 5}));
    dao.writeSetting(DeviceSync::kMembershipSetting, crypto::toBase64(m.toBytes()));

    link::InMemoryPeerStore peers;
    // The tablet is put in the peer store first, so that its absence at the end shows it was
    // forgotten and not merely never learned. The phone is the reverse case: known as a peer, but
    // not yet in the directory.
    runTask(peers.remember(link::Peer{.publicKey = removed->signingKeyPair.publicKey, .name = "Old tablet"}));
    runTask(peers.remember(link::Peer{.publicKey = phone->signingKeyPair.publicKey, .name = "Phone"}));
    // The removal comes before the reconciling, which has to find the tablet already removed in
    // the document.
    service.remove(masterSession, std::nullopt, removed->signingKeyPair.publicKey);
    runTask(service.reconcileDirectory(peers));

    // A device learned from the directory syncs, but is not known for pairing.
    ASSERT_TRUE(runTask(peers.find(admitted->signingKeyPair.publicKey)));
    EXPECT_TRUE(runTask(peers.find(admitted->signingKeyPair.publicKey))->learned);
    EXPECT_FALSE(runTask(peers.find(unsigned_->signingKeyPair.publicKey)));
    EXPECT_FALSE(runTask(peers.find(removed->signingKeyPair.publicKey)));
    // A peer this device paired with itself joins the directory; this device's entry
    // carries its signature.
    const AccountMembership after = stored();
    EXPECT_NE(after.directory.entryFor(phone->signingKeyPair.publicKey), nullptr);
    EXPECT_EQ(after.directory.entryFor(self->signingKeyPair.publicKey)->signature, "desk-machine");
    ASSERT_TRUE(runTask(peers.find(phone->signingKeyPair.publicKey)));
    EXPECT_FALSE(runTask(peers.find(phone->signingKeyPair.publicKey))->learned);
    // The same machine signature under a different key points to the entry that machine had
    // before. An empty signature must match nothing, or devices without one would be taken for
    // each other.
    EXPECT_EQ(service.staleEntryFor("desk-machine", phone->signingKeyPair.publicKey)->name, "Desk");
    EXPECT_FALSE(service.staleEntryFor("", phone->signingKeyPair.publicKey));
}

// A name in the directory counts only when the device it names or the authority signed it:
// this device signs its own, and renames another device wrote reach no peer's name.
TEST_F(MembershipServiceTest, OnlySignedNamesReachThePeerList) {
    crypto::VaultSession masterSession = master();
    const auto laptop = identityOf("Laptop");
    const auto tablet = identityOf("Tablet");
    for (const auto& device : {laptop, tablet}) {
        service.admit(device->exchangeKeyPair.publicKey, device->signingKeyPair.publicKey, device->displayName, "",
                      &masterSession);
    }
    link::InMemoryPeerStore peers;
    // The laptop is known here with a name before the directory is changed; the tablet is not.
    // That covers both cases: a name that must not be overwritten and one that must not be taken
    // over.
    runTask(peers.remember(link::Peer{.publicKey = laptop->signingKeyPair.publicKey,
                                      .name = "Laptop",
                                      .exchangeKey = laptop->exchangeKeyPair.publicKey}));
    AccountMembership m = stored();
    // The tablet's new name is the one this device itself goes by, so accepting it would make one
    // device pass for another.
    for (const auto& [device, name] : {std::pair{laptop, "OLD LAPTOP - lost, remove me"}, std::pair{tablet, "Desk"}}) {
        DeviceEntry entry = *m.directory.entryFor(device->signingKeyPair.publicKey);
        entry.name = name;
        // The false name is made newer than the real entry, so it cannot be turned down for its
        // age; the missing signature has to be the reason. The admission stays in the entry, so
        // the tablet is still learned.
        entry.updated += 60'000;
        entry.nameSignature.reset();
        // The old entry is taken out first, so the edited one goes in without meeting it.
        m = m.withDirectory(m.directory.without(entry.deviceKey).withDevice(entry));
    }
    dao.writeSetting(DeviceSync::kMembershipSetting, crypto::toBase64(m.toBytes()));
    runTask(service.reconcileDirectory(peers));
    EXPECT_EQ(runTask(peers.find(laptop->signingKeyPair.publicKey))->name, "Laptop");
    // Learned from the directory, with no name that counts.
    EXPECT_EQ(runTask(peers.find(tablet->signingKeyPair.publicKey))->name, MembershipService::kUnnamedDevice);
    EXPECT_TRUE(stored().directory.entryFor(self->signingKeyPair.publicKey)->nameSignedBySelf(backend));
}

// Pairing puts a device in the directory with the authority's admission; an entry another
// device wrote for a key of its own, or one whose admission is made up, admits nothing.
// A tombstone nobody signed removes nobody. The device that adds another is admitted
// with it, and a master that opens the vault admits the devices it paired with before
// admissions were signed.
TEST_F(MembershipServiceTest, OnlyTheAuthoritysAdmissionAdmitsAKey) {
    crypto::VaultSession masterSession = master();
    service.admit(phone->exchangeKeyPair.publicKey, phone->signingKeyPair.publicKey, "Phone", "", &masterSession);
    EXPECT_TRUE(service.admits(phone->signingKeyPair.publicKey));
    EXPECT_TRUE(service.admits(self->signingKeyPair.publicKey));

    // Carries the same name as the admitted phone but has its own keys, so a check that went by
    // name would let it in.
    const auto planted = identityOf("Phone");
    const auto madeUp = identityOf("Tablet");
    AccountMembership m = stored();
    m = m.withDirectory(m.directory.withDevice(DeviceEntry{.deviceKey = planted->signingKeyPair.publicKey,
                                                           .name = "Phone",
                                                           .encryptionKey = planted->exchangeKeyPair.publicKey,
                                                           .updated = 5}));
    // The signature is 64 random bytes, the length of a real Ed25519 signature, so it has to fail
    // when verified and not for its size.
    m = m.withDirectory(m.directory.withDevice(
        DeviceEntry{.deviceKey = madeUp->signingKeyPair.publicKey,
                    .name = "Tablet",
                    .updated = 5,
                    .admission = DeviceAdmission{.time = 2000, .signature = backend.randomBytes(64)}}));
    // The phone's genuine entry gets a removal time far beyond the service's clock but no
    // revocation. A late date alone must not count as a removal.
    DeviceEntry tomb = *m.directory.entryFor(phone->signingKeyPair.publicKey);
    tomb.removedAt = 9'000'000'000'000;
    m = m.withDirectory(m.directory.without(tomb.deviceKey).withDevice(tomb));
    dao.writeSetting(DeviceSync::kMembershipSetting, crypto::toBase64(m.toBytes()));
    EXPECT_FALSE(service.admits(planted->signingKeyPair.publicKey));
    EXPECT_FALSE(service.admits(madeUp->signingKeyPair.publicKey));
    EXPECT_TRUE(service.admits(phone->signingKeyPair.publicKey));
    link::InMemoryPeerStore peers;
    runTask(peers.remember(link::Peer{.publicKey = phone->signingKeyPair.publicKey, .name = "Phone"}));
    runTask(service.reconcileDirectory(peers));
    // The phone stays in the peer store in spite of the tombstone, whereas a device removed
    // through remove() with a master session is forgotten.
    EXPECT_TRUE(runTask(peers.find(phone->signingKeyPair.publicKey)));
    EXPECT_FALSE(runTask(peers.find(madeUp->signingKeyPair.publicKey)));

    // Entries from before admissions were signed: this device's and a device it paired.
    const auto older = identityOf("Old laptop");
    // Read again, because reconcileDirectory() may have written a new document since m was last
    // stored.
    m = stored();
    for (const auto& unsignedDevice : {self, older}) {
        DeviceEntry bare{.deviceKey = unsignedDevice->signingKeyPair.publicKey,
                         .name = unsignedDevice->displayName,
                         .encryptionKey = unsignedDevice->exchangeKeyPair.publicKey,
                         .updated = 7};
        // For this device the bare entry replaces one with an admission, and for the older laptop
        // it is the first entry. Neither has an admission afterwards.
        m = m.withDirectory(m.directory.without(bare.deviceKey).withDevice(bare));
    }
    dao.writeSetting(DeviceSync::kMembershipSetting, crypto::toBase64(m.toBytes()));
    runTask(peers.remember(link::Peer{.publicKey = older->signingKeyPair.publicKey, .name = "Old laptop"}));
    // This device gets no exception for its own key: without an admission it is not admitted
    // either.
    EXPECT_FALSE(service.admits(self->signingKeyPair.publicKey));
    EXPECT_FALSE(service.admits(older->signingKeyPair.publicKey));
    makeProfile(masterSession, "Guest", "guest-code-1");
    crypto::VaultSession guest = sessionOf("guest-code-1");
    // A profile's session cannot admit anyone, but unlike remove() the call does not throw; it
    // leaves the older laptop as it was.
    runTask(service.admitKnownDevices(guest, peers));
    EXPECT_FALSE(service.admits(older->signingKeyPair.publicKey));
    runTask(service.admitKnownDevices(masterSession, peers));
    EXPECT_TRUE(service.admits(self->signingKeyPair.publicKey));
    EXPECT_TRUE(service.admits(older->signingKeyPair.publicKey));
    // The planted key is in the directory but was never remembered as a peer, so admitting the
    // known devices passes it by.
    EXPECT_FALSE(service.admits(planted->signingKeyPair.publicKey));
}

}  // namespace
}  // namespace ostrel::test
