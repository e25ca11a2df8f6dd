/*
 * Defines how the shared services are built. The database is opened in the support folder and the
 * settings store is built over it, while the hardware secret and the biometric key are both built
 * over the one crypto backend. A builder that watches another handle is built again when that
 * handle is invalidated; one that only reads it takes the current service and stays as it is.
 */
#include "application/data/providers/providers.h"

#include "application/core/provider_ref.h"
#include "application/data/database/ostrel_database.h"
#include "application/data/database/vault_dao.h"
#include "application/data/providers/keep_alive.h"
#include "application/data/settings/settings_store.h"
#include "crypto/hardware/platform_biometric_unlock_key.h"
#include "crypto/hardware/platform_hardware_secret.h"
#include "crypto/primitives/default_crypto_backend.h"

#include <QStandardPaths>

namespace ostrel {

std::filesystem::path applicationSupportDirectory() {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // An empty result would become an empty path, and whatever is appended to that would be
    // relative to the working directory.
    if (folder.isEmpty()) throw std::runtime_error("no application-support folder");
    return std::filesystem::path(folder.toStdString());
}

const FutureProvider<OstrelDatabase> ostrelDatabaseProvider(
    "ostrelDatabaseProvider", ProviderLifetime::Kept,
    [](ProviderRef& ref) -> QCoro::Task<std::shared_ptr<OstrelDatabase>> {
        std::shared_ptr<OstrelDatabase> database =
            OstrelDatabase::open(applicationSupportDirectory());
        // The callback holds its own shared pointer, so the database object still exists when
        // close() runs, whoever else has let go of it.
        ref.onDispose([database] { database->close(); });
        co_return database;
    });

const Provider<crypto::CryptoBackend> cryptoBackendProvider(
    "cryptoBackendProvider", ProviderLifetime::Kept,
    [](ProviderRef&) -> std::shared_ptr<crypto::CryptoBackend> {
        return std::make_shared<crypto::DefaultCryptoBackend>();
    });

const Provider<crypto::HardwareSecretSource> hardwareSecretProvider(
    "hardwareSecretProvider", ProviderLifetime::Kept,
    [](ProviderRef& ref) -> std::shared_ptr<crypto::HardwareSecretSource> {
        // The device secret is a service of its own: it reads the crypto backend only to
        // make random bytes, and rebuilding it must not rebuild the backend's users.
        auto backend = ref.read(cryptoBackendProvider);
        // The secret is built on a plain reference to the backend, so the owning pointer is handed
        // over along with it.
        return keepAlongside(std::make_unique<crypto::PlatformHardwareSecret>(*backend), backend);
    });

const FutureProvider<SettingsStore> settingsStoreProvider(
    "settingsStoreProvider", ProviderLifetime::Kept,
    [](ProviderRef& ref) -> QCoro::Task<std::shared_ptr<SettingsStore>> {
        // Opening the database is asynchronous, so the store is built only once the task has
        // delivered it; a failed open is rethrown here and reaches whoever awaits the store.
        auto database = co_await ref.watch(ostrelDatabaseProvider);
        co_return keepAlongside(std::make_unique<SettingsStore>(VaultDao(*database)), database);
    });

const Provider<crypto::BiometricUnlockKey> biometricUnlockKeyProvider(
    "biometricUnlockKeyProvider", ProviderLifetime::Kept,
    [](ProviderRef& ref) -> std::shared_ptr<crypto::BiometricUnlockKey> {
        auto backend = ref.watch(cryptoBackendProvider);
        return keepAlongside(std::make_unique<crypto::PlatformBiometricUnlockKey>(*backend),
                             backend);
    });

}  // namespace ostrel
