#pragma once

#include "application/core/provider.h"

#include <filesystem>
#include <vector>

namespace ostrel {

class AutoSync;
class BleGateway;
class DeviceIdentityStore;
class DeviceSync;
class DeviceSyncService;
class EncryptedFileStore;
class HistoryRecorder;
class MediaRepository;
class MediaStreamServer;
class MembershipService;
class MediaSource;
class OstrelDatabase;
class PairingBeacon;
class SettingsStore;
class Sharing;
class VaultAudioRecorder;
class VaultRepository;
struct HistoryEvent;
struct PlatformCapabilities;

namespace crypto {
class BiometricUnlockKey;
class CryptoBackend;
class HardwareSecretSource;
class VaultCrypto;
}  // namespace crypto

namespace link {
class PeerStore;
struct DeviceIdentity;
}  // namespace link

// The composition root: the one place where the application's services are made. Each
// handle builds its service on first use from the services of the handles it watches,
// and keeps it for the life of the process unless one of those is invalidated, when it
// is rebuilt on its next use (so invalidating the hardware secret rebuilds the vault
// crypto, the repository, the history recorder, the device sync and the membership
// service, and leaves the database and the settings store alone). Every service that
// issues SQL gets its own VaultDao over the one database.
//
// The background services (auto sync, the Bluetooth gateway, the pairing beacon, the
// sharing presence) are handles typed by their interfaces in application/services, so
// a test can put a stand-in (tests/support/stand_ins) in place of the real service.

// The application-support folder of this user ($XDG_DATA_HOME/<application name>).
std::filesystem::path applicationSupportDirectory();

extern const Provider<PlatformCapabilities> platformCapabilitiesProvider;
// The vault database "<support>/ostrel/vault.db", opened and brought to the current
// schema on first use; closed when the handle is discarded.
extern const FutureProvider<OstrelDatabase> ostrelDatabaseProvider;
extern const Provider<crypto::CryptoBackend> cryptoBackendProvider;
// This device's secret, mixed into every key-encryption key.
extern const Provider<crypto::HardwareSecretSource> hardwareSecretProvider;
extern const FutureProvider<SettingsStore> settingsStoreProvider;
extern const FutureProvider<DeviceSync> deviceSyncProvider;
extern const FutureProvider<HistoryRecorder> historyRecorderProvider;
// The connection history, newest first, with the current names of remembered peers;
// dropped when nothing watches it.
extern const FutureProvider<std::vector<HistoryEvent>> connectionHistoryProvider;
extern const Provider<crypto::BiometricUnlockKey> biometricUnlockKeyProvider;
extern const Provider<crypto::VaultCrypto> vaultCryptoProvider;
extern const FutureProvider<VaultRepository> vaultRepositoryProvider;
// Whether a vault exists on this device; dropped when nothing watches it.
extern const FutureProvider<bool> vaultExistsProvider;
// Over "<support>/ostrel/media", which is not created here.
extern const FutureProvider<EncryptedFileStore> encryptedFileStoreProvider;
// The one voice recorder of the process.
extern const Provider<VaultAudioRecorder> vaultAudioRecorderProvider;
extern const Provider<MediaSource> mediaSourceProvider;
// Stopped when discarded.
extern const Provider<MediaStreamServer> mediaStreamServerProvider;
extern const FutureProvider<MediaRepository> mediaRepositoryProvider;
extern const FutureProvider<DeviceIdentityStore> deviceIdentityStoreProvider;
extern const FutureProvider<link::DeviceIdentity> deviceIdentityProvider;
extern const FutureProvider<MembershipService> membershipServiceProvider;
// The remembered peers.
extern const FutureProvider<link::PeerStore> peerStoreProvider;
extern const FutureProvider<DeviceSyncService> deviceSyncServiceProvider;
// The background services the auto-lock guard runs while the vault is unlocked. The
// gateway is stopped when discarded.
extern const Provider<BleGateway> bleGatewayProvider;
extern const Provider<Sharing> sharingProvider;
extern const Provider<AutoSync> autoSyncProvider;
extern const Provider<PairingBeacon> pairingBeaconProvider;

}  // namespace ostrel
