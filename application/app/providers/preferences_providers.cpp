/*
 * Supplies the settings side with its services: the device name controller, the access controller
 * and the set of steps for a factory reset. The controllers do not reach into the container; they
 * get callbacks that look up a handle when called, so a handle rebuilt in between is picked up.
 * Those callbacks hold the container through a guarded pointer and either throw or do nothing once
 * it is gone. The reset steps are independent closures whose order is decided by their caller,
 * while the order inside a step, above all for the key store and the database, matters here.
 */
#include "application/app/providers/preferences_providers.h"

#include "application/app/providers/membership_seam.h"
#include "application/app/providers/providers.h"
#include "application/app/providers/vault_tree_provider.h"
#include "application/app/providers/vault_wipe.h"
#include "application/core/provider_container.h"
#include "application/core/provider_ref.h"
#include "application/data/database/ostrel_database.h"
#include "application/data/media/encrypted_file_store.h"
#include "application/data/repositories/guess_lockout.h"
#include "application/data/repositories/settings_lockout_store.h"
#include "application/data/repositories/vault_repository.h"
#include "application/features/access/controller/access_controller.h"
#include "application/features/appearance/controller/appearance.h"
#include "application/features/duress/decoy_generator.h"
#include "application/features/settings/controller/device_name_controller.h"
#include "application/features/settings/controller/factory_reset.h"
#include "application/features/vault/controller/vault_tree.h"
#include "application/router/lock.h"
#include "application/services/auto_sync.h"
#include "application/data/sync/device_identity_store.h"
#include "application/core/time_providers.h"
#include "application/shell/session/session.h"
#include "crypto/hardware/data_protection.h"
#include "crypto/hardware/keystore_folder.h"

#include <QPointer>

#include <filesystem>
#include <stdexcept>

namespace ostrel {

namespace {

// Used where a callback cannot give a meaningful answer without the container: the call fails with
// a logic_error instead of following a null pointer. Callbacks that may simply be skipped test the
// pointer themselves.
ProviderContainer& alive(const QPointer<ProviderContainer>& container) {
    if (!container) throw std::logic_error("the provider container is gone");
    return *container;
}

// The unlock screen's lock-out, over the rows it keeps.
std::unique_ptr<GuessLockout> sharedLockout(ProviderContainer& container) {
    // Looks at the database's present state without waiting for it to open, so the lock-out
    // callbacks work only once it is open and throw before that. A new lock-out object is made for
    // each call; the count of failures carries over because it is kept in the settings rows and
    // not in the object.
    const AsyncValue<OstrelDatabase> database = container.state(ostrelDatabaseProvider);
    if (!database.hasValue()) throw std::logic_error("the vault database is not open");
    return std::make_unique<GuessLockout>(std::make_shared<SettingsLockoutStore>(VaultDao(*database.value)),
                                          wallClockOf(container.read(clockProvider)),
                                          GuessLockout::StoreFaults::outlive);
}

}  // namespace

const Provider<DeviceNameController> deviceNameControllerProvider(
    "deviceNameControllerProvider", ProviderLifetime::AutoDispose, [](ProviderRef& ref) {
        QPointer<ProviderContainer> container(&ref.container());
        DeviceNameController::Services services;
        // Asks for the store at each call instead of capturing it, so after the store's handle is
        // invalidated the controller gets the newly built one.
        services.store = [container]() -> QCoro::Task<std::shared_ptr<DeviceIdentityStore>> {
            QCoro::Task<std::shared_ptr<DeviceIdentityStore>> building =
                alive(container).future(deviceIdentityStoreProvider);
            co_return co_await std::move(building);
        };
        // Drops the cached identity so that the next reader builds it with the new name. With no
        // container there is no cache left to refresh, so that case is passed over quietly.
        services.identityRenamed = [container] {
            if (container) container->invalidate(deviceIdentityProvider);
        };
        services.reconcileDirectory = [container]() -> QCoro::Task<> {
            QCoro::Task<> reconciling = reconcileDeviceDirectory(alive(container));
            co_await std::move(reconciling);
        };
        // The shared pointer stays in the coroutine frame, which keeps the sync service alive
        // until its wake has finished.
        services.syncNow = [container]() -> QCoro::Task<> {
            std::shared_ptr<AutoSync> sync = alive(container).read(autoSyncProvider);
            QCoro::Task<> waking = sync->wake();
            co_await std::move(waking);
        };
        return std::make_shared<DeviceNameController>(std::move(services));
    });

const Provider<AccessController> accessControllerProvider(
    "accessControllerProvider", ProviderLifetime::AutoDispose, [](ProviderRef& ref) {
        // Built anew (and so read again) whenever the session opens, changes or closes.
        std::weak_ptr<Session> session = ref.watchState(sessionProvider);
        QPointer<ProviderContainer> container(&ref.container());
        AccessController::Services services;
        // The session is asked for at call time through a weak pointer. Null covers both a holder
        // that is gone and a session that is closed, so the controller has one case to handle.
        services.session = [session]() -> std::shared_ptr<const crypto::VaultSession> {
            const std::shared_ptr<Session> holder = session.lock();
            return holder ? holder->state() : nullptr;
        };
        services.repository = [container]() -> QCoro::Task<std::shared_ptr<VaultRepository>> {
            QCoro::Task<std::shared_ptr<VaultRepository>> building = alive(container).future(vaultRepositoryProvider);
            co_return co_await std::move(building);
        };
        // Generated with the container's crypto backend, and unlike the tree reload below it
        // throws when the container is gone, since there is no empty value to hand back.
        services.decoyContent = [container] { return decoyContentFor(*alive(container).read(cryptoBackendProvider)); };
        // Reloads the existing tree in place, so those who hold it keep the same object. The task
        // ends when the reload does, and at once if the container is gone.
        services.reloadTree = [container]() -> QCoro::Task<> {
            if (!container) co_return;
            std::shared_ptr<VaultTree> tree = container->read(vaultTreeProvider);
            QCoro::Task<> reloading = tree->reload();
            co_await std::move(reloading);
        };
        return std::make_shared<AccessController>(std::move(services));
    });

// Nothing is deleted or changed while this set is being put together; the work happens when a step
// is called. The steps do not keep the container alive, so it has to outlast the reset, or the
// steps that need it throw.
FactoryResetServices factoryResetServices(ProviderContainer& container) {
    QPointer<ProviderContainer> root(&container);
    FactoryResetServices services;
    services.lockoutRemaining = [root] {
        return static_cast<std::int64_t>(sharedLockout(alive(root))->remaining());
    };
    services.recordFailure = [root] { sharedLockout(alive(root))->recordFailure(); };
    services.recordSuccess = [root] { sharedLockout(alive(root))->recordSuccess(); };
    // Tries the password against the repository and passes the outcome on unchanged. It does not
    // touch the lock-out, so the caller has to report the result through recordFailure or
    // recordSuccess.
    services.unlock = [root](std::string password) -> QCoro::Task<crypto::UnlockOutcome> {
        QCoro::Task<std::shared_ptr<VaultRepository>> building = alive(root).future(vaultRepositoryProvider);
        std::shared_ptr<VaultRepository> repository = co_await std::move(building);
        // The password is moved, not copied, into the secret. The secret lives in the coroutine
        // frame and so stays valid for the unlock until its outcome is there.
        const crypto::UnlockSecret secret{crypto::PasswordSecret{std::move(password)}};
        QCoro::Task<crypto::UnlockOutcome> unlocking = repository->unlock(secret);
        co_return co_await std::move(unlocking);
    };
    services.destroyVaultData = [root]() -> QCoro::Task<bool> {
        QCoro::Task<bool> wiping = destroyVaultData(alive(root));
        co_return co_await std::move(wiping);
    };
    // Each owner deletes its own files; the reset only orders the steps.
    services.deleteBackgroundPhotos = [] { return deleteBackgroundPhotos(applicationSupportDirectory()); };
    services.deleteMediaFolder = [] {
        return EncryptedFileStore::removeFolder(EncryptedFileStore::folderIn(applicationSupportDirectory()));
    };
    services.deleteKeystore = [root] {
        // Without a data home there is no key store folder to remove, so the step counts as done.
        const std::optional<std::filesystem::path> home = crypto::KeystoreFolder::locateDataHome();
        if (!home) return true;
        crypto::DataProtection protection(*alive(root).read(cryptoBackendProvider), crypto::KeystoreFolder(*home));
        // The keyring's item first: a refusal throws, and the step then reports it.
        protection.forgetProtectorKey();
        // Reached only if forgetting the key did not throw. After a refusal the folder is
        // therefore still in place, and the step can be run again over it.
        return protection.folder().removeAll();
    };
    services.forgetCachedIdentity = [root] {
        // The store may have failed before it dropped what it holds: build it anew.
        alive(root).invalidate(deviceIdentityStoreProvider);
        alive(root).invalidate(deviceIdentityProvider);
    };
    services.closeSession = [root] { alive(root).read(sessionProvider)->close(); };
    services.deleteDatabase = [root] {
        ProviderContainer& container = alive(root);
        // Closed before the handle is dropped: holders that kept the old database then
        // fail on their next query instead of writing into a deleted file, and the
        // handle's rebuild cannot reopen the old file before it is gone.
        const AsyncValue<OstrelDatabase> database = container.state(ostrelDatabaseProvider);
        // A database that was not opened, or failed to open, has nothing to close, but its files
        // are still removed below.
        if (database.hasValue()) database.value->close();
        const bool deleted = OstrelDatabase::removeFilesIn(applicationSupportDirectory());
        // The handle is dropped whether or not the files could be removed, since the old database
        // is closed by now and of no use to anyone. The outcome of the removal is kept aside and
        // returned afterwards.
        container.invalidate(ostrelDatabaseProvider);
        return deleted;
    };
    services.invalidateVaultExists = [root] { alive(root).invalidate(vaultExistsProvider); };
    // Sets the lock state directly instead of letting it be worked out again, so whoever follows
    // the lock sees that a vault must be set up.
    services.needsSetup = [root] { alive(root).read(lockProvider)->setState(VaultNeedsSetup{}); };
    return services;
}

}  // namespace ostrel
