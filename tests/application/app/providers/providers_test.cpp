/*
 * Exercises the composition root with real providers over an isolated data folder: what is built
 * once and shared, what is rebuilt when something it depends on is invalidated, and what a wipe of
 * the vault leaves behind. Tests replace a provider by overriding it before the first read of
 * anything built from it. Identity is compared by pointer, since a shared instance and a rebuilt
 * one may otherwise look alike.
 */
#include "application/app/providers/providers.h"

#include "application/core/provider_container.h"
#include "application/data/database/ostrel_database.h"
#include "application/data/history/history_recorder.h"
#include "application/data/sync/settings_device_identity_store.h"
#include "application/services/ble_gateway.h"
#include "link/ble/ble_gateway.h"
#include "application/data/sync/device_sync.h"
#include "application/data/sync/device_sync_service.h"
#include "application/data/media/encrypted_file_store.h"
#include "application/data/media/media_repository.h"
#include "application/services/media_source.h"
#include "application/data/media/media_stream_server.h"
#include "application/data/sync/membership_service.h"
#include "application/app/providers/vault_wipe.h"
#include "application/data/repositories/vault_repository.h"
#include "application/data/settings/settings_store.h"
#include "application/shell/settings/settings.h"
#include "application/shell/lifecycle/platform_capabilities.h"
#include "application/core/time_providers.h"
#include "crypto/hardware/biometric_unlock_key.h"
#include "crypto/hardware/hardware_secret_source.h"
#include "crypto/primitives/crypto_backend.h"
#include "crypto/vault/vault_crypto.h"
#include "link/in_memory_peer_store.h"
#include "tests/application/isolated_app_data.h"
#include "tests/support/qt/fake_clock.h"
#include "tests/support/qt/qt_app.h"
#include "tests/support/qt/run_task.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace ostrel::providers_test {

using test::runTask;
using ::testing::ElementsAre;

class ProvidersTest : public ::testing::Test {
public:
    void SetUp() override { test::qtApp(); }

    template <class T>
    std::shared_ptr<T> await(const FutureProvider<T>& handle) {
        // Runs the provider's future to its end and returns the shared value, so that two calls
        // can be compared by pointer.
        return runTask(container.future(handle));
    }

    // The order of these two members matters: the data folder is isolated before the container
    // exists, and the container with its open database is gone before that isolation ends.
    test::IsolatedAppData appData;
    ProviderContainer container;
};

TEST_F(ProvidersTest, TheDatabaseIsMadeUnderTheSupportFolderAndOpenedOnce) {
    const std::filesystem::path file = applicationSupportDirectory() / "ostrel" / "vault.db";
    // The folder must be absent at the start; otherwise finding the file later would not show that
    // the provider made it.
    ASSERT_FALSE(std::filesystem::exists(file.parent_path()));

    // Two screens ask for the repository at the same time.
    auto first = container.future(vaultRepositoryProvider);
    // Taken before the first future is awaited, so the two requests overlap. Equal results show
    // that they share one build instead of opening the database twice.
    auto second = container.future(vaultRepositoryProvider);
    const auto repository = runTask(std::move(first));
    EXPECT_EQ(runTask(std::move(second)), repository);
    EXPECT_EQ(await(vaultRepositoryProvider), repository);

    EXPECT_TRUE(std::filesystem::exists(file));
    const auto database = await(ostrelDatabaseProvider);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(await(ostrelDatabaseProvider), database);
    EXPECT_EQ(database->userVersion(), OstrelDatabase::kSchemaVersion);
    // Opening the database creates the file and its schema but no vault, so an existing file must
    // not be taken for an existing vault.
    EXPECT_FALSE(*await(vaultExistsProvider));

    // Every other handle builds as well.
    EXPECT_FALSE(container.read(platformCapabilitiesProvider)->deviceKeyInHardware);
    EXPECT_TRUE(container.read(mediaSourceProvider));
    EXPECT_TRUE(container.read(mediaStreamServerProvider));
    // The real gateway: on this machine, with no adapter, its radio stays down.
    const auto gateway = container.read(bleGatewayProvider);
    ASSERT_TRUE(gateway && gateway->links());
    runTask(gateway->start());
    EXPECT_FALSE(gateway->links()->isRadioLive());
    runTask(gateway->stop());
    EXPECT_EQ(await(encryptedFileStoreProvider)->directory(),
              applicationSupportDirectory() / "ostrel" / "media");
    EXPECT_TRUE(await(mediaRepositoryProvider));
    EXPECT_TRUE(await(deviceSyncServiceProvider));
    // A fresh device gets a two-word name, stored so that it stays.
    EXPECT_NE(await(deviceIdentityProvider)->displayName.find(' '), std::string::npos);
    // Read straight from the settings row, past the provider, to show that the name was written
    // and not just held in memory.
    EXPECT_EQ(VaultDao(*database).readSetting(DeviceIdentityStore::kDisplayNameSetting),
              await(deviceIdentityProvider)->displayName);
    EXPECT_EQ(await(deviceIdentityProvider), await(deviceIdentityProvider));
    EXPECT_TRUE(await(membershipServiceProvider));
    EXPECT_TRUE(runTask(await(peerStoreProvider)->all()).empty());
}

TEST_F(ProvidersTest, InvalidatingTheHardwareSecretRebuildsWhatIsMadeFromIt) {
    // These pointers keep the old objects alive to the end of the test. A rebuilt object therefore
    // cannot land on a freed address and compare equal by chance.
    const auto database = await(ostrelDatabaseProvider);
    const auto store = await(settingsStoreProvider);
    const auto backend = container.read(cryptoBackendProvider);
    const auto biometric = container.read(biometricUnlockKeyProvider);
    const auto secret = container.read(hardwareSecretProvider);
    const auto vaultCrypto = container.read(vaultCryptoProvider);
    const auto repository = await(vaultRepositoryProvider);
    const auto recorder = await(historyRecorderProvider);
    const auto membership = await(membershipServiceProvider);
    const auto deviceSync = await(deviceSyncProvider);
    const auto deviceSyncService = await(deviceSyncServiceProvider);

    // Only the secret is invalidated by hand; the vault crypto, repository, recorder, membership
    // and both sync handles must follow through their dependencies.
    container.invalidate(hardwareSecretProvider);

    EXPECT_NE(container.read(hardwareSecretProvider), secret);
    EXPECT_NE(container.read(vaultCryptoProvider), vaultCrypto);
    EXPECT_NE(await(vaultRepositoryProvider), repository);
    EXPECT_NE(await(historyRecorderProvider), recorder);
    EXPECT_NE(await(membershipServiceProvider), membership);
    EXPECT_NE(await(deviceSyncProvider), deviceSync);
    EXPECT_NE(await(deviceSyncServiceProvider), deviceSyncService);
    // These four are not made from the secret, so the same instances stay: the open database and
    // the loaded settings store survive the change.
    EXPECT_EQ(await(ostrelDatabaseProvider), database);
    EXPECT_EQ(await(settingsStoreProvider), store);
    EXPECT_EQ(container.read(cryptoBackendProvider), backend);
    EXPECT_EQ(container.read(biometricUnlockKeyProvider), biometric);
}

// The vault's creation time and the history's stamps are read from the program's one
// clock, like every other time the program keeps.
TEST_F(ProvidersTest, TheVaultsCreationAndTheHistorysStampsReadTheProgramsClock) {
    auto clock = std::make_shared<test::FakeClock>(1'600'000'000'000);
    // Overridden before the vault crypto and the recorder are first read, so both are built with
    // the fake clock.
    container.overrideWith(clockProvider, [clock](ProviderRef&) -> std::shared_ptr<Clock> { return clock; });
    const crypto::CreatedVault created = container.read(vaultCryptoProvider)->createVault("correct horse");
    EXPECT_EQ(created.header.createdAt, 1'600'000'000'000);

    // Moves the clock by 42 ms, so the event's stamp ends in 042 and cannot be mistaken for the
    // creation time.
    clock->advance(42);
    await(historyRecorderProvider)->record(HistoryKind::synced);
    ProviderSubscription watching = container.listen(connectionHistoryProvider, [] {});
    const auto events = await(connectionHistoryProvider);
    ASSERT_EQ(events->size(), 1U);
    EXPECT_EQ((*events)[0].at, 1'600'000'000'042);
}

TEST_F(ProvidersTest, ConnectionHistoryIsNewestFirstWithTheNamesOfRememberedPeers) {
    auto peers = std::make_shared<link::InMemoryPeerStore>();
    // Two remembered keys with one fingerprint (their first 8 bytes agree): the later wins.
    Bytes earlierKey(32, 0xAB);
    Bytes laterKey(32, 0xAB);
    // The keys now differ in their last byte only, so the store holds two peers while a lookup by
    // fingerprint matches both.
    laterKey.back() = 0x01;
    runTask(peers->remember({earlierKey, "Old phone"}));
    runTask(peers->remember({laterKey, "Phone"}));
    const std::string fingerprint = link::DeviceIdentity::fingerprintOf(earlierKey);
    container.overrideWith(peerStoreProvider,
                           [peers](ProviderRef&) -> QCoro::Task<std::shared_ptr<link::PeerStore>> {
                               std::shared_ptr<link::PeerStore> store = peers;
                               co_return store;
                           });

    const auto database = await(ostrelDatabaseProvider);
    auto backend = container.read(cryptoBackendProvider);
    auto secret = container.read(hardwareSecretProvider);
    // The history is encrypted with the device secret, so it has to exist before anything is
    // recorded. The returned copy is not needed and is wiped at once.
    secret->create().destroy();
    test::FakeClock clock(1'700'000'000'000);
    HistoryRecorder recorder(VaultDao(*database), HistoryCrypto(*backend), *secret, *backend, clock.asFunction());
    recorder.record(HistoryKind::synced, {.peerFingerprint = fingerprint});
    clock.advance(5'000);
    recorder.record(HistoryKind::linked, {.peerFingerprint = fingerprint, .peerName = "Laptop"});
    // The clock goes back: the events are stamped at start, start + 5,000 and start - 55,000 ms.
    // The one recorded last is thus the oldest, and sorting by insertion would give another order
    // than sorting by time.
    clock.advance(-60'000);
    recorder.record(HistoryKind::shared, {.detail = "2 items"});
    // A row that does not decrypt is left out without failing the list: four rows are stored and
    // three events come back.
    VaultDao(*database).writeHistory({"corrupt", Bytes(80, 7)});

    ProviderSubscription watching = container.listen(connectionHistoryProvider, [] {});
    const auto events = await(connectionHistoryProvider);
    ASSERT_EQ(events->size(), 3U);
    EXPECT_EQ((*events)[0].kind, HistoryKind::linked);
    EXPECT_EQ((*events)[0].peerName, "Laptop");  // a name of its own stays
    EXPECT_EQ((*events)[1].kind, HistoryKind::synced);
    // Recorded without a name, so it is filled in from the remembered peers by fingerprint.
    EXPECT_EQ((*events)[1].peerName, "Phone");
    EXPECT_EQ((*events)[2].kind, HistoryKind::shared);
    // Recorded without a fingerprint, so there is no peer to look up and the name stays empty.
    EXPECT_EQ((*events)[2].peerName, std::nullopt);

    // Without the device secret nothing can be read: the list fails.
    secret->destroy();
    // The list was already read successfully, so it has to be invalidated for the missing secret
    // to be noticed.
    container.invalidate(connectionHistoryProvider);
    EXPECT_THROW(await(connectionHistoryProvider), crypto::HardwareSecretMissing);
}

TEST_F(ProvidersTest, DestroyingTheVaultDataRemovesTheAttachmentsAndReloadsTheSettings) {
    auto repository = await(vaultRepositoryProvider);
    runTask(repository->createVault("correct horse battery staple")).destroy();
    container.invalidate(vaultExistsProvider);
    EXPECT_TRUE(*await(vaultExistsProvider));

    ProviderSubscription watching = container.listen(settingsProvider, [] {});
    // Kept past the wipe, both to compare with the new holder and to try a late write through the
    // retired one.
    const auto before = container.read(settingsProvider);
    runTask(before->credentialAdded(crypto::MethodKind::pin));
    runTask(before->credentialAdded(crypto::MethodKind::pattern));
    ASSERT_TRUE(before->valueOrDefaults().hasPin);
    // An attachment's encrypted file, as the media store keeps it.
    auto files = await(encryptedFileStoreProvider);
    const std::string attachment = files->fileNameFor();
    files->appendCiphertext(attachment, Bytes(5000, 0x5A));
    ASSERT_TRUE(std::filesystem::exists(files->pathOf(attachment)));

    EXPECT_TRUE(runTask(destroyVaultData(container)));

    EXPECT_FALSE(*await(vaultExistsProvider));
    EXPECT_FALSE(std::filesystem::exists(files->pathOf(attachment)));
    // The device secret goes with the vault, so whatever was encrypted under it can no longer be
    // opened.
    EXPECT_THROW(container.read(hardwareSecretProvider)->obtain(), crypto::HardwareSecretMissing);
    const auto after = container.read(settingsProvider);
    ASSERT_NE(after, before);
    // Waits for the new holder to load; before that, valueOrDefaults could answer with defaults
    // and the two checks below would pass without reading the store.
    runTask(after->current());
    EXPECT_FALSE(after->valueOrDefaults().hasPin);
    EXPECT_FALSE(after->valueOrDefaults().hasPattern);

    // The old holder can no longer write the old vault's flags into the new one.
    EXPECT_THROW(runTask(before->setAccent("sea")), Settings::Retired);
    runTask(after->setAccent("sea"));
    // Read from the store and not from the holder, so the checks cover what was written, including
    // flags a write of the accent might have carried along.
    const AppSettings stored = runTask(container.future(settingsStoreProvider))->read();
    EXPECT_FALSE(stored.hasPin);
    EXPECT_FALSE(stored.hasPattern);
    EXPECT_EQ(stored.accentId, "sea");
}

}  // namespace ostrel::providers_test
