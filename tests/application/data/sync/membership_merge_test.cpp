/*
 * Two copies of the account membership that were changed separately have to merge into one. The
 * first test runs the merge through DeviceSync: each side takes a manifest, exports what the other
 * lacks and applies what it receives, with mergeMembershipDocuments passed in to settle the
 * membership setting. The second calls that function directly, to check when it reports a replaced
 * removal password and that it refuses a document it cannot read.
 */
#include <gtest/gtest.h>

#include "application/data/sync/account_membership.h"
#include "application/data/sync/membership_merge.h"
#include "crypto/common/base64.h"
#include "tests/application/data/sync/sync_fixture.h"

namespace ostrel::test {
namespace {

class MembershipMergeTest : public TwoDeviceTest {};

// Each device changed the membership on its own; after one exchange both store the same
// text, so their roots meet and the next round has nothing to swap.
TEST_F(MembershipMergeTest, TwoDevicesStoreTheSameMembershipAfterAnExchange) {
    const auto desk = backend.generateX25519KeyPair();
    const auto deskSigning = backend.generateEd25519KeyPair();
    const auto phone = backend.generateX25519KeyPair();
    const auto phoneSigning = backend.generateEd25519KeyPair();
    const auto authority = backend.generateEd25519KeyPair();
    const AccountMembership start =
        AccountMembership::create(1, backend, desk.publicKey, deskSigning.publicKey, "Desk");
    dao.writeSetting(DeviceSync::kMembershipSetting, crypto::toBase64(start.toBytes()));
    makePeer();
    DeviceSync mine(*db, VaultDao(*db), hardwareSecret, mergeMembershipDocuments);
    DeviceSync theirs(*peer->db, VaultDao(*peer->db), peerSecret, mergeMembershipDocuments);

    // Both changes branch from start, and neither knows of the other: this copy gains the phone,
    // the peer's copy gains a removal guard. A merge that simply picked one document would lose a
    // change.
    const AccountMembership admitted =
        start.admit(5, backend, phone.publicKey, phoneSigning.publicKey, "Phone", "", desk, &authority);
    dao.writeSetting(DeviceSync::kMembershipSetting, crypto::toBase64(admitted.toBytes()));
    const AccountMembership guarded =
        start.withRemovalGuard(RemovalGuard{.salt = Bytes(16, 1), .hash = Bytes(32, 2), .updated = 9});
    peer->dao.writeSetting(DeviceSync::kMembershipSetting, crypto::toBase64(guarded.toBytes()));
    // The roots have to differ here, or their being equal at the end would prove nothing.
    ASSERT_NE(mine.syncRoot(), theirs.syncRoot());

    // Both manifests are taken before anything is applied, so each diff is measured against what
    // the other side held at the start. The second diff is exported after theirs has applied the
    // first.
    const SyncManifest myManifest = mine.fullManifest();
    const SyncManifest theirManifest = theirs.fullManifest();
    theirs.apply(VaultSnapshot::fromBytes(mine.exportDiff(theirManifest).toBytes()));
    mine.apply(VaultSnapshot::fromBytes(theirs.exportDiff(myManifest).toBytes()));

    EXPECT_EQ(dao.readSetting(DeviceSync::kMembershipSetting), peer->dao.readSetting(DeviceSync::kMembershipSetting));
    EXPECT_EQ(mine.syncRoot(), theirs.syncRoot());
    const AccountMembership stored =
        AccountMembership::fromBytes(crypto::fromBase64(*dao.readSetting(DeviceSync::kMembershipSetting)));
    // The phone's entry came from this device and the guard from the peer, so finding both shows
    // that neither change was lost.
    EXPECT_NE(stored.directory.entryFor(phoneSigning.publicKey), nullptr);
    ASSERT_TRUE(stored.guard);
    EXPECT_TRUE(stored.guard->hasPassword());
    // Nobody's removal password was replaced.
    EXPECT_FALSE(dao.readSetting(DeviceSync::kSupersededSetting));
    EXPECT_FALSE(peer->dao.readSetting(DeviceSync::kSupersededSetting));
}

TEST_F(MembershipMergeTest, AReplacedRemovalPasswordIsNoted) {
    const auto desk = backend.generateX25519KeyPair();
    const AccountMembership start = AccountMembership::create(1, backend, desk.publicKey, Bytes(32, 1), "Desk");
    const AccountMembership old = start.withRemovalGuard(RemovalGuard{.salt = Bytes(16, 1), .hash = Bytes(32, 2), .updated = 3});
    const AccountMembership newer = start.withRemovalGuard(RemovalGuard{.salt = Bytes(16, 4), .hash = Bytes(32, 5), .updated = 4});
    // The answer is seen from the first document: its guard of time 3 loses to the one of time 4.
    // With the two swapped, the first document's guard is the newer one and stays.
    EXPECT_TRUE(mergeMembershipDocuments(old.toBytes(), newer.toBytes(), std::nullopt, 0).superseded);
    EXPECT_FALSE(mergeMembershipDocuments(newer.toBytes(), old.toBytes(), std::nullopt, 0).superseded);
    // With no document of its own, a device has no password that could be replaced.
    EXPECT_FALSE(mergeMembershipDocuments(std::nullopt, newer.toBytes(), std::nullopt, 0).superseded);
    EXPECT_ANY_THROW(mergeMembershipDocuments(std::nullopt, toBytes("{}"), std::nullopt, 0));
}

}  // namespace
}  // namespace ostrel::test
