// The composition root's background sync: the AutoSync holder over the program's own
// services with the engine's composition (sync_engine_assembly), and the status holders
// the screens watch.
#include "application/app/providers/container_access.h"
#include "application/app/providers/providers.h"
#include "application/app/providers/sync_providers.h"

#include <QPointer>

#include "application/core/async/detach.h"

#include "application/app/providers/profiles_providers.h"
#include "application/app/providers/sync_engine_assembly.h"
#include "application/app/providers/vault_tree_provider.h"
#include "application/app/providers/vault_wipe.h"
#include "application/core/provider_container.h"
#include "application/core/provider_ref.h"
#include "application/data/history/history_recorder.h"
#include "application/data/repositories/vault_repository.h"
#include "application/data/sync/device_sync.h"
#include "application/data/sync/membership_service.h"
#include "application/features/devices/controller/removal_password.h"
#include "application/features/sync/controller/sync_engine_services.h"
#include "application/features/sync/controller/vault_auto_sync.h"
#include "application/features/vault/controller/vault_tree.h"
#include "application/router/lock.h"
#include "application/services/ble_gateway.h"
#include "application/core/time_providers.h"
#include "application/shell/session/session.h"
#include "application/shell/settings/settings.h"
#include "crypto/hardware/hardware_secret_source.h"
#include "crypto/vault/vault_crypto.h"
#include "link/ble/ble_gateway.h"
#include "link/lan/lan_rendezvous.h"

namespace ostrel {

namespace {

// The holder's services and its engines' in one, both over the container.
class ShellAutoSyncServices final : public AutoSyncServices, public SyncEngineServices, private ContainerAccess {
public:
    // Fetches nothing yet: each method below reads its provider when it is called, so making the
    // services does not open the database or start the Bluetooth gateway.
    explicit ShellAutoSyncServices(ProviderContainer& container) : ContainerAccess(container) {}

    // The pointer is borrowed from the session holder and does not keep the session alive, so it
    // must not be used after the holder lets the session go. It is null when the container is gone
    // or no session is held.
    const crypto::VaultSession* openSession() override {
        if (!m_container) return nullptr;
        return m_container->read(sessionProvider)->state().get();
    }
    QCoro::Task<std::shared_ptr<link::PeerStore>> peerStore() override { return get(peerStoreProvider); }
    QCoro::Task<std::shared_ptr<VaultRepository>> repository() override { return get(vaultRepositoryProvider); }
    // The caller gets a bare reference: the shared pointer from read() ends with this statement,
    // and the backend lives on only as long as its provider holds it.
    crypto::CryptoBackend& backend() override { return *container().read(cryptoBackendProvider); }
    QCoro::Task<std::shared_ptr<const link::DeviceIdentity>> identity() override {
        // The provider's task yields a pointer to a mutable identity and the interface promises a
        // const one. The two task types do not convert into each other, so the result is awaited
        // here and the pointer converted.
        QCoro::Task<std::shared_ptr<link::DeviceIdentity>> getting = get(deviceIdentityProvider);
        std::shared_ptr<const link::DeviceIdentity> identity = co_await std::move(getting);
        co_return identity;
    }
    QCoro::Task<std::shared_ptr<DeviceSync>> deviceSync() override { return get(deviceSyncProvider); }
    // Nothing is cached here: each call asks the source again and passes the result straight to
    // the caller.
    crypto::SecureBytes hardwareSecret() override { return container().read(hardwareSecretProvider)->obtain(); }
    QCoro::Task<std::shared_ptr<MembershipService>> membership() override { return get(membershipServiceProvider); }
    QCoro::Task<std::shared_ptr<MediaRepository>> media() override { return get(mediaRepositoryProvider); }
    QCoro::Task<std::shared_ptr<EncryptedFileStore>> files() override { return get(encryptedFileStoreProvider); }
    QCoro::Task<std::shared_ptr<OstrelDatabase>> database() override { return get(ostrelDatabaseProvider); }
    // The provider holds the factory itself, a callable behind a shared pointer, hence the
    // dereference before the call with the options.
    std::unique_ptr<link::Rendezvous> makeRendezvous(const link::RendezvousOptions& options) override {
        return (*container().read(syncRendezvousFactoryProvider))(options);
    }
    // The process's one Bluetooth LE gateway, which the auto-lock guard runs while the
    // vault is unlocked; where there is no adapter its radio never comes up and the engine
    // syncs over the LAN alone. The proximity beacon and the hotspot have no native side
    // on this platform yet.
    link::PurposeGateway* gateway() override {
        if (!m_container) return nullptr;
        // Held here, so it outlives every engine that was handed it.
        m_gateway = m_container->read(bleGatewayProvider);
        return m_gateway->links();
    }
    SyncProximity* proximity() override { return nullptr; }
    // Points at a member, so it is valid only while this services object lives.
    ConnectivityWatch* connectivity() override { return &m_connectivity; }

    void recordSynced(const std::string& fingerprint) override {
        QPointer<ProviderContainer> container = m_container;
        // The lambda captures nothing and takes its values as parameters, because a coroutine
        // copies its parameters into its frame. Captures would stay in the lambda object, which is
        // gone when recordSynced() returns, while the coroutine may still be waiting.
        auto recording = [](QPointer<ProviderContainer> container, std::string fingerprint) -> QCoro::Task<void> {
            if (!container) co_return;
            QCoro::Task<std::shared_ptr<HistoryRecorder>> getting = container->future(historyRecorderProvider);
            std::shared_ptr<HistoryRecorder> recorder = co_await std::move(getting);
            // The local shared pointer keeps the recorder alive whatever happened to the container
            // during the wait. The container itself is tested again before the history list is
            // marked stale.
            recorder->record(HistoryKind::synced, HistoryRecorder::Details{.peerFingerprint = fingerprint});
            if (container) container->invalidate(connectionHistoryProvider);
        };
        // Detached so that the caller does not wait for the history entry.
        detach(m_container.data(), recording(container, fingerprint));
    }
    void afterApplied() override {
        if (!m_container) return;
        // What a sync applied can change both answers, so the cached ones are dropped and worked
        // out again from the stored data.
        m_container->invalidate(credentialSupersededProvider);
        m_container->invalidate(visibleProfilesProvider);
        // Only a tree already in use is reloaded. Reading the provider without this test would
        // build a tree that nothing is watching, only to reload it at once.
        if (m_container->isAlive(vaultTreeProvider)) {
            detach(m_container.data(), m_container->read(vaultTreeProvider)->reloadAfterSync());
        }
    }
    QCoro::Task<bool> wipeDevice() override {
        // With the container gone nothing can be wiped, so the answer is false; otherwise it is
        // whatever destroyVaultData() reports. That call takes the container by reference and
        // therefore needs it to stay until the wipe ends.
        if (!m_container) co_return false;
        QCoro::Task<bool> wiping = destroyVaultData(*m_container);
        co_return co_await std::move(wiping);
    }
    void showRemoved() override {
        if (!m_container) return;
        // The session closes before the lock changes state, so whatever reacts to the removed
        // state already finds it closed.
        m_container->read(sessionProvider)->close();
        m_container->read(lockProvider)->removed();
    }

private:
    InterfaceConnectivityWatch m_connectivity;
    std::shared_ptr<BleGateway> m_gateway;
};

}  // namespace

// This and the next two status holders depend on nothing and are handed to VaultAutoSync further
// down. A screen can therefore watch a status without bringing up the sync, and being kept, each
// stays the same object the sync reports into.
const Provider<SyncStatusIndicator> syncStatusIndicatorProvider(
    "syncStatusIndicatorProvider", ProviderLifetime::Kept,
    [](ProviderRef&) { return std::make_shared<SyncStatusIndicator>(); });

const Provider<PeerLinkStatuses> peerLinkStatusesProvider(
    "peerLinkStatusesProvider", ProviderLifetime::Kept,
    [](ProviderRef&) { return std::make_shared<PeerLinkStatuses>(); });

const Provider<MediaSyncStatus> mediaSyncStatusProvider(
    "mediaSyncStatusProvider", ProviderLifetime::Kept,
    [](ProviderRef&) { return std::make_shared<MediaSyncStatus>(); });

const Provider<VaultAutoSync> vaultAutoSyncProvider(
    "vaultAutoSyncProvider", ProviderLifetime::Kept, [](ProviderRef& ref) {
        // One services object serves both the holder and its engines, so the gateway and the
        // connectivity watch it owns are shared by them and live as long as either still holds it.
        auto services = std::make_shared<ShellAutoSyncServices>(ref.container());
        // The holder and its engines on the same timers and the program's one clock.
        VaultAutoSync::Options options;
        options.timers = std::make_shared<QtTimers>();
        options.nowMs = wallClockOf(ref.read(clockProvider));
        // Has to come before the moves below: it takes copies of the services pointer, the timers
        // and the clock, and the originals must not be relied on once they are moved from.
        SyncEngineFactory makeEngine =
            makeSyncEngineFactory(services, SyncEngineAssemblyOptions{.timers = options.timers, .nowMs = options.nowMs});
        return std::make_shared<VaultAutoSync>(std::move(services), std::move(makeEngine),
                                               ref.read(syncStatusIndicatorProvider),
                                               ref.read(peerLinkStatusesProvider), ref.read(mediaSyncStatusProvider),
                                               std::move(options));
    });

const Provider<RemovalPassword> removalPasswordProvider(
    "removalPasswordProvider", ProviderLifetime::Kept, [](ProviderRef& ref) {
        // The inputs are called long after this builder has ended, so they hold the container by a
        // guarded pointer.
        QPointer<ProviderContainer> container(&ref.container());
        RemovalPassword::Inputs inputs;
        inputs.membership = [container]() -> QCoro::Task<std::shared_ptr<MembershipService>> {
            // There is no service to return without the container, so this throws; the flag below
            // has nothing left to refresh in that case and is simply skipped.
            if (!container) throw std::logic_error("the composition root is gone");
            QCoro::Task<std::shared_ptr<MembershipService>> getting = container->future(membershipServiceProvider);
            std::shared_ptr<MembershipService> membership = co_await std::move(getting);
            co_return membership;
        };
        // Makes removalPasswordSetProvider ask the membership service again, since it does not
        // notice a changed password by itself.
        inputs.invalidateFlag = [container] {
            if (container) container->invalidate(removalPasswordSetProvider);
        };
        // Asked for by its interface; it is the same object that vaultAutoSyncProvider builds.
        inputs.autoSync = ref.read(autoSyncProvider);
        return std::make_shared<RemovalPassword>(std::move(inputs));
    });

// Holds the answer as it was when the provider was built. Code that sets or clears the password
// has to invalidate it, as RemovalPassword can through invalidateFlag above.
const FutureProvider<bool> removalPasswordSetProvider(
    "removalPasswordSetProvider", ProviderLifetime::AutoDispose, [](ProviderRef& ref) -> QCoro::Task<std::shared_ptr<bool>> {
        // `ref` is used only before the wait; the rest works on the local pointer alone.
        auto membership = co_await ref.watch(membershipServiceProvider);
        co_return std::make_shared<bool>(membership->hasRemovalPassword());
    });

// makeRendezvous() goes through this provider instead of naming the platform's factory, so the
// choice of factory is made in this one place.
const Provider<link::RendezvousFactory> syncRendezvousFactoryProvider(
    "syncRendezvousFactoryProvider", ProviderLifetime::Kept,
    [](ProviderRef&) { return std::make_shared<link::RendezvousFactory>(link::platformRendezvousFactory); });

// Makes no second sync: it returns the object of vaultAutoSyncProvider under its base type, so
// both providers lead to the same instance. The written return type is what turns the derived
// pointer into one to AutoSync.
const Provider<AutoSync> autoSyncProvider(
    "autoSyncProvider", ProviderLifetime::Kept,
    [](ProviderRef& ref) -> std::shared_ptr<AutoSync> { return ref.read(vaultAutoSyncProvider); });

}  // namespace ostrel
