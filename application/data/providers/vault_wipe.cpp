/*
 * Erases the vault's data step by step through the container's services, then invalidates the
 * handles that still hold what was read from the old tables. The container may go away while a
 * step is awaited, so it is reached through a guarded pointer.
 */
#include "application/data/providers/vault_wipe.h"

#include "application/core/provider_container.h"
#include "application/data/providers/providers.h"
#include "application/data/providers/stand_ins/device_identity_store.h"
#include "application/data/repositories/vault_repository.h"
#include "application/features/settings/controller/settings.h"
#include "crypto/hardware/biometric_unlock_key.h"
#include "crypto/hardware/hardware_secret_source.h"

#include <QPointer>

namespace ostrel {

void reloadAfterWipe(ProviderContainer& container) {
    container.invalidate(settingsProvider);
    container.invalidate(credentialSupersededProvider);
    container.invalidate(vaultExistsProvider);
}

QCoro::Task<> destroyVaultData(ProviderContainer& container) {
    QPointer<ProviderContainer> guard(&container);
    bool wiped = false;
    try {
        auto repository = co_await container.future(vaultRepositoryProvider);
        if (!guard) co_return;
        wiped = true;  // from here on the tables may have been emptied, also on failure
        repository->wipe();
        guard->read(hardwareSecretProvider)->destroy();
        guard->read(biometricUnlockKeyProvider)->forget();
        auto identityStore = co_await guard->future(deviceIdentityStoreProvider);
        co_await identityStore->destroy();
    } catch (...) {
    }
    // If the repository could not be obtained, nothing was erased and the holders keep their
    // state. After a later failure they are still reloaded, because the tables may already be
    // empty.
    if (wiped && guard) reloadAfterWipe(*guard);
}

}  // namespace ostrel
