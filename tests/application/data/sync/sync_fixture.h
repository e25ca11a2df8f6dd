#pragma once

#include <memory>

#include "application/data/sync/device_sync.h"
#include "tests/application/data/repositories/credential_fixture.h"

namespace ostrel::test {

// Two devices of one account: the fixture's vault and a byte copy of it, each with its own
// database, repository and DeviceSync.
class TwoDeviceTest : public CredentialTest {
protected:
    // How both devices merge an incoming account membership: tests of the rows alone keep
    // the first; tests of whole engines merge as the program does.
    explicit TwoDeviceTest(DeviceSync::MembershipMerger merger = DeviceSync::keepFirstMembership)
        : membershipMerger(std::move(merger)) {}

    // Copies the vault as it stands now into the second device.
    void makePeer() {
        // A DeviceSync goes before its database.
        peerSync.reset();
        peer = std::make_unique<PeerDevice>(*db, vaultCrypto, wall());
        peerSync = std::make_unique<DeviceSync>(*peer->db, VaultDao(*peer->db), peerSecret, membershipMerger);
    }

    // What one direction of a sync round does with a diff: through bytes, applied, the
    // conflicts merged under the session.
    static void deliver(DeviceSync& from, DeviceSync& to, VaultRepository& toRepo, const crypto::VaultSession& session,
                        const SyncManifest& toManifest) {
        const Bytes bytes = from.exportDiff(toManifest).toBytes();
        const SyncApplyResult result = to.apply(VaultSnapshot::fromBytes(bytes));
        runTask(toRepo.merge().mergeNodesAsync(session, result.conflictingNodes, result.conflictingGrants));
        toRepo.repairs().resolveGrantConflicts(session, result.conflictingGrants);
    }

    // Both manifests taken first, then each side's diff delivered to the other.
    void exchange(const crypto::VaultSession& session) {
        const SyncManifest mine = sync.fullManifest();
        const SyncManifest theirs = peerSync->fullManifest();
        deliver(sync, *peerSync, *peer->repo, session, theirs);
        deliver(*peerSync, sync, *repo, session, mine);
    }

    DeviceSync::MembershipMerger membershipMerger;
    crypto::test::FakeHardwareSecret peerSecret;
    DeviceSync sync{*db, VaultDao(*db), hardwareSecret, membershipMerger};
    std::unique_ptr<PeerDevice> peer;
    std::unique_ptr<DeviceSync> peerSync;
};

}  // namespace ostrel::test
