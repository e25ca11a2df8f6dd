#pragma once

#include "application/core/provider.h"

#include <filesystem>

namespace ostrel {

class OstrelDatabase;
class SettingsStore;

namespace crypto {
class BiometricUnlockKey;
class CryptoBackend;
class HardwareSecretSource;
}  // namespace crypto

// The composition root: the one place where the application's services are made.
// Each handle builds its service on first use from the services of the handles it
// watches, and keeps it for the life of the process unless one of those is
// invalidated. Every service that issues SQL gets its own VaultDao over the one
// database.

// The application-support folder of this user ($XDG_DATA_HOME/<application name>).
std::filesystem::path applicationSupportDirectory();

// The vault database "<support>/ostrel/vault.db", opened and brought to the current
// schema on first use; closed when the handle is discarded.
extern const FutureProvider<OstrelDatabase> ostrelDatabaseProvider;
extern const Provider<crypto::CryptoBackend> cryptoBackendProvider;
// This device's secret, mixed into every key-encryption key.
extern const Provider<crypto::HardwareSecretSource> hardwareSecretProvider;
extern const FutureProvider<SettingsStore> settingsStoreProvider;
extern const Provider<crypto::BiometricUnlockKey> biometricUnlockKeyProvider;

}  // namespace ostrel
