// Background sync as the program wires it: the program on one side (its own database
// file, device secret, identity and window), a real sync engine on the other, over real
// sockets on 127.0.0.1 with the peer lists handed to both.
#include <gtest/gtest.h>

#include <QApplication>

#include "application/app/providers/sync_providers.h"
#include "application/core/provider_ref.h"
#include "application/data/database/vault_dao.h"
#include "application/data/sync/device_identity_store.h"
#include "application/features/sync/controller/vault_auto_sync.h"
#include "application/services/ble_gateway.h"
#include "crypto/hardware/hardware_secret_missing.h"
#include "crypto/hardware/platform_hardware_secret.h"
#include "crypto/primitives/default_crypto_backend.h"
#include "link/ble/ble_gateway.h"
#include "link/peer_store.h"
#include "tests/application/app/app_fixture.h"
#include "tests/application/data/sync/engine_device.h"
#include "tests/application/data/sync/loopback_rendezvous.h"
#include "tests/support/temp_dir.h"

namespace ostrel::test {
namespace {

constexpr const char* kPassword = "correct horse battery staple";

class BackgroundSyncTest : public AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        auto shared = directory;
        container.overrideWith(syncRendezvousFactoryProvider, [shared](ProviderRef&) {
            return std::make_shared<link::RendezvousFactory>(
                [shared](const link::RendezvousOptions& options) -> std::unique_ptr<link::Rendezvous> {
                    return std::make_unique<LoopbackRendezvous>(shared, options.fingerprint);
                });
        });
    }

    std::shared_ptr<LoopbackDirectory> directory = std::make_shared<LoopbackDirectory>();
};

TEST_F(BackgroundSyncTest, ADeviceRemovedOnAnotherWipesItselfAtTheirNextContact) {
    createVault(kPassword);
    // The desk: a copy of this device's vault as pairing left it, with the account's secret.
    auto database = runTask(container.future(ostrelDatabaseProvider));
    TempDir deskFolder;
    EngineDevice::copyDatabase(*database, deskFolder.path());
    crypto::SecureBytes accountSecret = container.read(hardwareSecretProvider)->obtain();
    const Bytes account(accountSecret.bytes().begin(), accountSecret.bytes().end());
    accountSecret.destroy();
    EngineDevice desk(deskFolder.path(), account, kPassword, "Desk");
    // A third device of the account, which stays.
    TempDir phoneFolder;
    EngineDevice::copyDatabase(*database, phoneFolder.path());
    EngineDevice phone(phoneFolder.path(), account, kPassword, "Phone");

    // This device knows the desk as paired; the desk's master removes this device.
    const auto own = runTask(container.future(deviceIdentityProvider));
    auto peers = runTask(container.future(peerStoreProvider));
    runTask(peers->remember(link::Peer{.publicKey = desk.identity->signingKeyPair.publicKey,
                                       .name = "Desk",
                                       .exchangeKey = desk.identity->exchangeKeyPair.publicKey}));
    desk.membership->ensure();
    desk.membership->remove(*desk.session, own->exchangeKeyPair.publicKey, own->signingKeyPair.publicKey);
    for (EngineDevice* device : {&desk, &phone}) {
        device->start([shared = directory, fp = device->identity->fingerprint()]() -> std::unique_ptr<link::Rendezvous> {
            return std::make_unique<LoopbackRendezvous>(shared, fp);
        });
    }

    // Unlocking starts background sync, which meets the desk and hears of the removal.
    startApp();
    ASSERT_TRUE(settlesOn(RoutePaths::kUnlock));
    unlock(kPassword);
    ASSERT_TRUE(WidgetDriver::waitUntil(
        [&] { return app->router().location() == RoutePaths::kRemoved && !app->router().isTransitioning(); },
        std::chrono::seconds(30)));

    // The vault's rows, the device secret and the identity are gone; the session closed.
    VaultDao dao(*database);
    EXPECT_FALSE(dao.readHeader().has_value());
    EXPECT_TRUE(dao.readAllNodes().empty());
    EXPECT_EQ(dao.readSetting(DeviceIdentityStore::kIdentitySetting).value_or(""), "");
    crypto::DefaultCryptoBackend backend;
    EXPECT_THROW(crypto::PlatformHardwareSecret(backend).obtain(), crypto::HardwareSecretMissing);
    EXPECT_FALSE(container.read(sessionProvider)->state());
    // The desk and the phone keep their vaults and go on syncing.
    EXPECT_TRUE(VaultDao(*desk.db).readHeader().has_value());
    EXPECT_FALSE(phone.repo->isDeviceRevoked());
    std::vector<OpenNode> roots = phone.repo->reads().roots(*phone.session);
    phone.repo->treeWriter()
        .createChild("From the phone", roots.front(), *phone.session, crypto::NodeType::secret)
        .key.destroy();
    for (OpenNode& root : roots) root.key.destroy();
    runTask(phone.engine->syncNow());
    EXPECT_TRUE(WidgetDriver::waitUntil([&] { return desk.sync->syncRoot() == phone.sync->syncRoot(); },
                                        std::chrono::seconds(10)));
}

TEST_F(BackgroundSyncTest, TheEngineTakesTheProcessGatewayWhoseMissingRadioHoldsNothingUp) {
    createVault(kPassword);
    auto peers = runTask(container.future(peerStoreProvider));
    runTask(peers->remember(link::Peer{.publicKey = Bytes(32, 9), .name = "Laptop"}));
    startApp();
    ASSERT_TRUE(settlesOn(RoutePaths::kUnlock));
    unlock(kPassword);
    ASSERT_TRUE(settlesOn(RoutePaths::kVault));

    const auto holder = container.read(vaultAutoSyncProvider);
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return holder->engine() && holder->engine()->ble().acceptsLinks(); }));
    EXPECT_EQ(holder->engine()->ble().gateway(), container.read(bleGatewayProvider)->links());
    EXPECT_FALSE(container.read(bleGatewayProvider)->links()->isRadioLive());
    // The LAN came up beside it, and nothing asked the person anything.
    ASSERT_TRUE(holder->engine()->lan().rendezvous());
    EXPECT_TRUE(holder->engine()->lan().rendezvous()->isStarted());
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top != app.get()) {
            EXPECT_FALSE(top->isVisible()) << top->metaObject()->className();
        }
    }
    EXPECT_EQ(app->router().location(), RoutePaths::kVault);
}

}  // namespace
}  // namespace ostrel::test
