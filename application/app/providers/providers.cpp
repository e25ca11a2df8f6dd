/*
 * Builds the application's core services, each inside the factory of its provider handle. A
 * synchronous service comes from a plain factory; one that needs the database or the file store
 * comes from a coroutine that awaits them first. Watching a handle ties a service's rebuild to it,
 * while reading one, as with the clock, does not. The services receive references to their
 * dependencies, so the factories pass the owning pointers to keepAlongside together with the new
 * object. The chain runs from database, backend and hardware secret through vault crypto and media
 * to the vault repository.
 */
#include "application/app/providers/providers.h"

#include "application/core/provider_ref.h"
#include "application/data/database/ostrel_database.h"
#include "application/data/database/vault_dao.h"
#include "application/data/history/history_crypto.h"
#include "application/data/history/history_recorder.h"
#include "application/data/media/encrypted_file_store.h"
#include "application/data/media/media_repository.h"
#include "application/data/media/media_stream_server.h"
#include "application/data/files/private_files.h"
#include "application/features/media/platform_media_source.h"
#include "application/features/media/qt_audio_recorder.h"
#include "application/features/media/vault_audio_recorder.h"
#include "application/app/providers/keep_alive.h"
#include "application/data/repositories/vault_repository.h"
#include "application/data/settings/settings_store.h"
#include "application/data/sync/device_sync.h"
#include "application/data/sync/membership_merge.h"
#include "application/data/sync/device_sync_service.h"
#include "application/shell/lifecycle/platform_capabilities.h"
#include "application/core/time_providers.h"
#include "application/shell/settings/settings.h"
#include "crypto/hardware/platform_biometric_unlock_key.h"
#include "crypto/hardware/platform_hardware_secret.h"
#include "crypto/primitives/default_crypto_backend.h"
#include "crypto/common/scope_exit.h"
#include "crypto/vault/vault_crypto.h"

#include <QPointer>
#include <QStandardPaths>

#include <algorithm>
#include <map>
#include <stdexcept>

namespace ostrel {

namespace {

using crypto::CryptoBackend;
using crypto::HardwareSecretSource;

// What the asynchronous factories return. A lambda that is a coroutine cannot have its return type
// deduced, so each one has to spell this out.
template <class T>
using Built = QCoro::Task<std::shared_ptr<T>>;

}  // namespace

// Throws instead of returning an empty path: appending folders to an empty path would give one
// relative to the working directory. The folder is only named here, not created.
std::filesystem::path applicationSupportDirectory() {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (folder.isEmpty()) throw std::runtime_error("no application-support folder");
    return std::filesystem::path(folder.toStdString());
}

// The capabilities are a snapshot taken on first use; a later change on the platform shows only
// after the handle is rebuilt.
const Provider<PlatformCapabilities> platformCapabilitiesProvider(
    "platformCapabilitiesProvider", ProviderLifetime::Kept, [](ProviderRef&) {
        return std::make_shared<PlatformCapabilities>(PlatformCapabilities::current());
    });

// Nothing is awaited, yet the factory is a coroutine, so a missing support folder or a failed open
// becomes the failure of the task that dependants await.
const FutureProvider<OstrelDatabase> ostrelDatabaseProvider(
    "ostrelDatabaseProvider", ProviderLifetime::Kept,
    [](ProviderRef& ref) -> Built<OstrelDatabase> {
        std::shared_ptr<OstrelDatabase> database =
            OstrelDatabase::open(applicationSupportDirectory());
        // Registered only after a successful open, so a failed one leaves nothing to close. The
        // callback holds its own pointer, which keeps the object valid until close() has run; a
        // service still holding the database after that has a closed one.
        ref.onDispose([database] { database->close(); });
        co_return database;
    });

const Provider<CryptoBackend> cryptoBackendProvider(
    "cryptoBackendProvider", ProviderLifetime::Kept,
    [](ProviderRef&) -> std::shared_ptr<CryptoBackend> {
        return std::make_shared<crypto::DefaultCryptoBackend>();
    });

const Provider<HardwareSecretSource> hardwareSecretProvider(
    "hardwareSecretProvider", ProviderLifetime::Kept,
    [](ProviderRef& ref) -> std::shared_ptr<HardwareSecretSource> {
        // The backend only makes random bytes here: rebuilding the device secret must
        // not rebuild every user of the backend, so it is read, not watched.
        auto backend = ref.read(cryptoBackendProvider);
        // Because the backend is only read, replacing it leaves this source on the old one.
        // Passing the old one along ties its life to the object that refers to it.
        return keepAlongside(std::make_unique<crypto::PlatformHardwareSecret>(*backend), backend);
    });

const FutureProvider<SettingsStore> settingsStoreProvider(
    "settingsStoreProvider", ProviderLifetime::Kept, [](ProviderRef& ref) -> Built<SettingsStore> {
        auto database = co_await ref.watch(ostrelDatabaseProvider);
        co_return keepAlongside(std::make_unique<SettingsStore>(VaultDao(*database)), database);
    });

// The database is awaited before the secret is asked for, so a failed open ends the build without
// touching the secret. The merge of membership documents is handed in as a function.
const FutureProvider<DeviceSync> deviceSyncProvider(
    "deviceSyncProvider", ProviderLifetime::Kept, [](ProviderRef& ref) -> Built<DeviceSync> {
        auto database = co_await ref.watch(ostrelDatabaseProvider);
        auto secret = ref.watch(hardwareSecretProvider);
        co_return keepAlongside<DeviceSync>(
            std::make_unique<DeviceSync>(*database, VaultDao(*database), *secret, mergeMembershipDocuments,
                                         wallClockOf(ref.read(clockProvider))),
            database,
            secret);
    });

// Writes the records that connectionHistoryProvider opens. Both must use the same hardware secret
// and HistoryCrypto, or the list leaves the records out.
const FutureProvider<HistoryRecorder> historyRecorderProvider(
    "historyRecorderProvider", ProviderLifetime::Kept,
    [](ProviderRef& ref) -> Built<HistoryRecorder> {
        auto database = co_await ref.watch(ostrelDatabaseProvider);
        auto backend = ref.watch(cryptoBackendProvider);
        auto secret = ref.watch(hardwareSecretProvider);
        co_return keepAlongside(
            std::make_unique<HistoryRecorder>(VaultDao(*database), HistoryCrypto(*backend), *secret,
                                              *backend, wallClockOf(ref.read(clockProvider))),
            database, backend, secret);
    });

// Maps fingerprints to peer names, decrypts the stored records, fills in missing names and sorts
// the result. The list is a snapshot: a new record appears after the handle is invalidated, as the
// sharing services do once they have recorded an event.
const FutureProvider<std::vector<HistoryEvent>> connectionHistoryProvider(
    "connectionHistoryProvider", ProviderLifetime::AutoDispose,
    [](ProviderRef& ref) -> Built<std::vector<HistoryEvent>> {
        auto database = co_await ref.watch(ostrelDatabaseProvider);
        auto backend = ref.watch(cryptoBackendProvider);
        HistoryCrypto historyCrypto(*backend);

        // Keep the awaits above the point where the secret is obtained: from there on the
        // coroutine never suspends, so the secret does not linger in a waiting frame.
        auto peerStore = co_await ref.watch(peerStoreProvider);
        std::map<std::string, std::string> peerNames;
        for (const link::Peer& peer : co_await peerStore->all()) {
            peerNames[link::DeviceIdentity::fingerprintOf(peer.publicKey)] =
                peer.name;  // the later one wins
        }

        auto hardwareSecret = ref.watch(hardwareSecretProvider);
        crypto::SecureBytes secret = hardwareSecret->obtain();
        // Declared after the secret, so it runs first on leaving the scope, also when reading the
        // records throws.
        crypto::ScopeExit destroySecret([&secret] { secret.destroy(); });

        auto events = std::make_shared<std::vector<HistoryEvent>>();
        for (const HistoryRecord& record : VaultDao(*database).readAllHistory()) {
            std::optional<HistoryEvent> event = historyCrypto.open(record, secret);
            // A record that does not open is left out, so one unreadable row does not cost the
            // user the whole list.
            if (!event) continue;
            // A name stored with the event wins. For example, an event with fingerprint F and no
            // name becomes "Phone" if the peer F is remembered as "Phone"; if F is unknown, the
            // event stays nameless.
            if (!event->peerName && event->peerFingerprint) {
                if (auto name = peerNames.find(*event->peerFingerprint); name != peerNames.end()) {
                    event->peerName = name->second;
                }
            }
            events->push_back(std::move(*event));
        }
        // Stable, so events of the same time keep the order in which they were read: times 5, 9, 5
        // become 9, then the first 5, then the second.
        std::stable_sort(events->begin(), events->end(),
                         [](const HistoryEvent& a, const HistoryEvent& b) { return a.at > b.at; });
        co_return events;
    });

// Watches the backend, unlike the hardware secret, so a new backend also gives a new key object.
const Provider<crypto::BiometricUnlockKey> biometricUnlockKeyProvider(
    "biometricUnlockKeyProvider", ProviderLifetime::Kept,
    [](ProviderRef& ref) -> std::shared_ptr<crypto::BiometricUnlockKey> {
        auto backend = ref.watch(cryptoBackendProvider);
        return keepAlongside(std::make_unique<crypto::PlatformBiometricUnlockKey>(*backend),
                             backend);
    });

// Watching the secret here is what carries its invalidation on to the vault repository, which
// watches this handle.
const Provider<crypto::VaultCrypto> vaultCryptoProvider(
    "vaultCryptoProvider", ProviderLifetime::Kept, [](ProviderRef& ref) {
        auto backend = ref.watch(cryptoBackendProvider);
        auto secret = ref.watch(hardwareSecretProvider);
        // The vault's creation time is read from the program's one clock.
        return keepAlongside(
            std::make_unique<crypto::VaultCrypto>(*backend, *secret, wallClockOf(ref.read(clockProvider))), backend,
            secret);
    });

// The media repository must not come to depend on this one in turn, or the two builds would wait
// for each other. Both watch the one database handle, which is what lets their writes share a
// transaction.
const FutureProvider<VaultRepository> vaultRepositoryProvider(
    "vaultRepositoryProvider", ProviderLifetime::Kept,
    [](ProviderRef& ref) -> Built<VaultRepository> {
        auto database = co_await ref.watch(ostrelDatabaseProvider);
        auto vaultCrypto = ref.watch(vaultCryptoProvider);
        // A re-keyed node's attachments are wrapped anew by the media repository, in the
        // vault repository's transaction.
        auto media = co_await ref.watch(mediaRepositoryProvider);
        co_return keepAlongside(
            std::make_unique<VaultRepository>(*vaultCrypto, VaultDao(*database), *database, *media,
                                              wallClockOf(ref.read(clockProvider))),
            database, vaultCrypto, media);
    });

// The answer is worked out once per build. Nothing here notices a vault being created or removed,
// so a watched value stays as it is until the handle is rebuilt.
const FutureProvider<bool> vaultExistsProvider(
    "vaultExistsProvider", ProviderLifetime::AutoDispose, [](ProviderRef& ref) -> Built<bool> {
        auto repository = co_await ref.watch(vaultRepositoryProvider);
        co_return std::make_shared<bool>(repository->vaultExists());
    });

// Does not depend on the database. A missing support folder fails this task and, through it, the
// media repository and the vault repository.
const FutureProvider<EncryptedFileStore> encryptedFileStoreProvider(
    "encryptedFileStoreProvider", ProviderLifetime::Kept,
    [](ProviderRef& ref) -> Built<EncryptedFileStore> {
        auto backend = ref.watch(cryptoBackendProvider);
        const std::filesystem::path media = EncryptedFileStore::folderIn(applicationSupportDirectory());
        co_return keepAlongside<EncryptedFileStore>(
            std::make_unique<EncryptedFileStore>(media, *backend), backend);
    });

// The media source and the audio consoles of the secret screens use this same recorder, so they
// agree on what it can do.
const Provider<VaultAudioRecorder> vaultAudioRecorderProvider(
    "vaultAudioRecorderProvider", ProviderLifetime::Kept, [](ProviderRef& ref) {
        // Recordings wait for review in the user's private temporary folder.
        const std::filesystem::path folder = PrivateFiles::temporaryFolder() / "recordings";
        return std::make_shared<VaultAudioRecorder>(std::make_unique<QtAudioRecorder>(), folder,
                                                    wallClockOf(ref.read(clockProvider)));
    });

const Provider<MediaSource> mediaSourceProvider(
    "mediaSourceProvider", ProviderLifetime::Kept,
    [](ProviderRef& ref) -> std::shared_ptr<MediaSource> {
        // Audio can be captured exactly when the recorder can record.
        std::shared_ptr<VaultAudioRecorder> recorder = ref.watch(vaultAudioRecorderProvider);
        // Passed as a function, so canRecord() is asked when the source needs the answer, not
        // fixed at the time of building.
        return keepAlongside<MediaSource>(
            std::make_unique<PlatformMediaSource>([recorder] { return recorder->canRecord(); }), recorder);
    });

const Provider<MediaStreamServer> mediaStreamServerProvider(
    "mediaStreamServerProvider", ProviderLifetime::Kept, [](ProviderRef& ref) {
        auto backend = ref.watch(cryptoBackendProvider);
        auto server = keepAlongside<MediaStreamServer>(
            std::make_unique<MediaStreamServer>(*backend), backend);
        // Stopped explicitly, since another holder of the pointer could keep the server from being
        // destroyed when the handle is discarded.
        ref.onDispose([server] { server->stop(); });
        return server;
    });

// Invalidating the database, the file store or the backend rebuilds this and then the vault
// repository, which watches it.
const FutureProvider<MediaRepository> mediaRepositoryProvider(
    "mediaRepositoryProvider", ProviderLifetime::Kept,
    [](ProviderRef& ref) -> Built<MediaRepository> {
        auto database = co_await ref.watch(ostrelDatabaseProvider);
        auto files = co_await ref.watch(encryptedFileStoreProvider);
        auto backend = ref.watch(cryptoBackendProvider);
        co_return keepAlongside<MediaRepository>(
            std::make_unique<MediaRepository>(*database, *files, *backend), database, files,
            backend);
    });

// Watches only the device sync, and so follows a new database or hardware secret through it.
const FutureProvider<DeviceSyncService> deviceSyncServiceProvider(
    "deviceSyncServiceProvider", ProviderLifetime::Kept,
    [](ProviderRef& ref) -> Built<DeviceSyncService> {
        auto deviceSync = co_await ref.watch(deviceSyncProvider);
        co_return keepAlongside<DeviceSyncService>(
            std::make_unique<DeviceSyncService>(*deviceSync), deviceSync);
    });

}  // namespace ostrel
