// What another host on the network can make an unlocked vault screen show through the
// sharing presence: nothing for a connection that never opens a share, and the incoming
// sheet, which then runs the share, for one that does.
#include "tests/application/app/app_fixture.h"

#include <QAbstractButton>

#include "application/app/providers/sharing_providers.h"
#include "application/core/async/detach.h"
#include "application/features/sharing/controller/sharing.h"
#include "application/features/sharing/view/incoming_share_sheet.h"
#include "crypto/primitives/default_crypto_backend.h"
#include "link/in_memory_peer_store.h"
#include "link/lan/lan_beacon.h"
#include "link/lan/lan_rendezvous.h"
#include "link/transport/connect_to_peer.h"
#include "link/share/session_runner.h"

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;

class IncomingShareTest : public AppFixture {};

QCoro::Task<void> connectQuietly(link::SessionRunner* runner) {
    try {
        QCoro::Task<const link::PairedSession*> connecting = runner->connect();
        co_await std::move(connecting);
    } catch (...) {
        // The receiver may drop or refuse this sender: what the test checks is what its
        // screen shows, so how the connection ended is not a finding here.
    }
}

TEST_F(IncomingShareTest, OnlyAShareThatWasOpenedAsksTheUser) {
    // Where the vault screen's sharing presence listens (on loopback, as the fixture's).
    static link::LanBeacon* beacon = new link::LanBeacon(link::LanBeacon::loopbackOnly());
    QPointer<link::LanRendezvous> presence;
    container.overrideWith(sharingRendezvousFactoryProvider, [&presence](ProviderRef&) {
        return std::make_shared<link::RendezvousFactory>(
            [&presence](const link::RendezvousOptions& options) -> std::unique_ptr<link::Rendezvous> {
                link::LanRendezvous::Config config;
                config.beacon = beacon;
                config.dnsSd = false;
                auto made = std::make_unique<link::LanRendezvous>(options, std::move(config));
                presence = made.get();
                return made;
            });
    });
    ASSERT_TRUE(openVault());
    const std::shared_ptr<SharingController> sharing = container.read(sharingControllerProvider);
    std::vector<SharingStage> seen;
    QObject watching;
    QObject::connect(sharing.get(), &SharingController::changed, &watching,
                     [&](const SharingState& previous) {
                         if (sharing->state().stage != previous.stage) seen.push_back(sharing->state().stage);
                     });
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return presence && presence->port() > 0; }, 10s));
    const link::DiscoveredPeer vaultScreen{"Desk", {"127.0.0.1"}, presence->port(), std::nullopt, std::nullopt};
    const auto dial = [&] { return std::unique_ptr<link::MessageChannel>(runTask(link::connectToPeer(vaultScreen))); };

    // It connects and leaves, or says something that opens no share, and leaves.
    for (const bool saysSomething : {false, true}) {
        std::unique_ptr<link::MessageChannel> channel = dial();
        ASSERT_TRUE(channel);
        if (saysSomething) runTask(channel->send(link::WireMessage{"commit", Bytes(5, 1)}));
        runTask(channel->close());
    }

    // A sender that opens a share is asked about, and the share runs on its connection.
    auto backend = std::make_shared<crypto::DefaultCryptoBackend>();
    auto identity = std::make_shared<link::DeviceIdentity>(link::DeviceIdentity{
        backend->generateEd25519KeyPair(), backend->generateX25519KeyPair(), "Laptop", ""});
    link::SessionRunner sender(backend, dial(), identity,
                               std::make_shared<link::InMemoryPeerStore>(), link::HandshakeRole::initiator);
    detach(&sender, connectQuietly(&sender));
    IncomingShareSheet* sheet = nullptr;
    ASSERT_TRUE(WidgetDriver::waitUntil([&] {
        sheet = app->findChild<IncomingShareSheet*>();
        return sheet && sheet->isVisible();
    }, 10s));
    WidgetDriver::click(WidgetDriver::button(sheet, IncomingShareSheet::kAccept));
    EXPECT_TRUE(WidgetDriver::waitUntil([&] { return sharing->state().stage == SharingStage::verifying; }, 10s));
    EXPECT_EQ(sharing->state().peerName, "Laptop");
    // Nothing was shown for the two that never opened a share.
    EXPECT_EQ(seen, (std::vector<SharingStage>{SharingStage::incomingRequest, SharingStage::verifying}));

    runTask(sender.close());
}

}  // namespace
}  // namespace ostrel::test
