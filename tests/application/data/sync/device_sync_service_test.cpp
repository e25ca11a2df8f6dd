/*
 * Runs a whole pairing copy end to end: two DeviceLinks shake hands over a connected pair, then
 * one DeviceSyncService sends the fixture's vault while another receives it into a new database.
 * The two databases are compared afterwards by stored secret, sync root, node count and header.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "application/data/sync/device_sync_service.h"
#include "link/in_memory_peer_store.h"
#include "tests/application/data/sync/session_fixture.h"

namespace ostrel::test {
namespace {

using crypto::NodeRecord;

class DeviceSyncServiceTest : public SessionTest {};

// A vault larger than one link message reaches a new device whole, secret included.
TEST_F(DeviceSyncServiceTest, ALargeVaultIsCopiedWholeAtPairing) {
    // 20 nodes of 600 KiB make 12,000 KiB of payload, so the copy has to travel in many messages.
    for (int i = 0; i < 20; ++i) dao.writeNode(NodeRecord{"bulk-" + std::to_string(i), backend.randomBytes(600 * 1024)});

    auto [ca, cb] = tcpPair();
    auto peers = std::make_shared<link::InMemoryPeerStore>();
    auto otherPeers = std::make_shared<link::InMemoryPeerStore>();
    auto ta = link::DeviceLink::establish(backend, std::move(ca), newIdentity("old"), peers, link::HandshakeRole::initiator);
    auto tb = link::DeviceLink::establish(backend, std::move(cb), newIdentity("new"), otherPeers,
                                          link::HandshakeRole::responder);
    // Both handshakes were begun above before either is waited for, since each side needs the
    // other's answers to finish.
    std::unique_ptr<link::DeviceLink> from = runTask(std::move(ta));
    std::unique_ptr<link::DeviceLink> to = runTask(std::move(tb));

    TempDir freshDir;
    auto fresh = OstrelDatabase::open(freshDir.path());
    crypto::test::FakeHardwareSecret freshSecret(Bytes(32, 0));
    DeviceSync freshSync(*fresh, VaultDao(*fresh), freshSecret);
    DeviceSyncService sender(sync);
    DeviceSyncService receiver(freshSync);

    // The receiver is started before the sender and awaited after it, so both ends are running
    // while the vault crosses.
    QCoro::Task<void> receiving = receiver.receiveOnce(*to);
    runTask(sender.sendFullVault(*from), std::chrono::seconds(60));
    runTask(std::move(receiving), std::chrono::seconds(60));

    EXPECT_EQ(freshSecret.stored(), hardwareSecret.stored());
    EXPECT_EQ(freshSync.syncRoot(), sync.syncRoot());
    EXPECT_EQ(VaultDao(*fresh).readAllNodes().size(), dao.readAllNodes().size());
    EXPECT_EQ(VaultDao(*fresh).readHeader(), dao.readHeader());
}

}  // namespace
}  // namespace ostrel::test
