// The composition root's vault-sync services: this device's identity, the paired peers
// and the account membership.
#include "application/app/providers/providers.h"

#include "application/app/providers/keep_alive.h"
#include "application/core/provider_ref.h"
#include "application/data/database/ostrel_database.h"
#include "application/data/database/vault_dao.h"
#include "application/data/repositories/vault_repository.h"
#include "application/data/sync/membership_service.h"
#include "application/data/sync/settings_device_identity_store.h"
#include "application/data/sync/settings_peer_store.h"
#include "application/core/time_providers.h"
#include "crypto/primitives/crypto_backend.h"

namespace ostrel {

namespace {

// A lambda that uses co_await cannot have its return type deduced, so the builders below name it
// through this alias.
template <class T>
using Built = QCoro::Task<std::shared_ptr<T>>;

}  // namespace

const FutureProvider<DeviceIdentityStore> deviceIdentityStoreProvider(
    "deviceIdentityStoreProvider", ProviderLifetime::Kept,
    [](ProviderRef& ref) -> Built<DeviceIdentityStore> {
        auto database = co_await ref.watch(ostrelDatabaseProvider);
        auto backend = ref.watch(cryptoBackendProvider);
        // The store is built from the dereferenced database and backend, so both handles are
        // passed along with it to stay held beside it.
        co_return keepAlongside<DeviceIdentityStore>(
            std::make_unique<SettingsDeviceIdentityStore>(VaultDao(*database), *backend), database, backend);
    });

// The store is asked once per build and the result is kept. A rename or a wipe therefore reaches
// later readers only once this provider is invalidated, which renameDevice and destroyVaultData do
// after changing the store.
const FutureProvider<link::DeviceIdentity> deviceIdentityProvider(
    "deviceIdentityProvider", ProviderLifetime::Kept, [](ProviderRef& ref) -> Built<link::DeviceIdentity> {
        auto store = co_await ref.watch(deviceIdentityStoreProvider);
        co_return co_await store->obtain();
    });

const FutureProvider<MembershipService> membershipServiceProvider(
    "membershipServiceProvider", ProviderLifetime::Kept, [](ProviderRef& ref) -> Built<MembershipService> {
        auto database = co_await ref.watch(ostrelDatabaseProvider);
        auto backend = ref.watch(cryptoBackendProvider);
        auto repository = co_await ref.watch(vaultRepositoryProvider);
        std::shared_ptr<const link::DeviceIdentity> identity = co_await ref.watch(deviceIdentityProvider);
        // The identity is missing from the handles passed alongside because the service receives
        // it as a shared pointer. The database, backend and repository are given to it
        // dereferenced, so their handles have to go along.
        co_return keepAlongside<MembershipService>(
            std::make_unique<MembershipService>(*backend, VaultDao(*database), *repository, identity),
            database,
            backend, repository);
    });

const FutureProvider<link::PeerStore> peerStoreProvider(
    "peerStoreProvider", ProviderLifetime::Kept, [](ProviderRef& ref) -> Built<link::PeerStore> {
        auto database = co_await ref.watch(ostrelDatabaseProvider);
        // Only the database goes alongside here, being the one thing the peer store is built from.
        co_return keepAlongside<link::PeerStore>(std::make_unique<SettingsPeerStore>(VaultDao(*database)), database);
    });

}  // namespace ostrel
