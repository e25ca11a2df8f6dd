#include "application/app/providers/vault_wipe.h"

#include "application/core/provider_container.h"
#include "application/app/providers/providers.h"
#include "application/data/media/encrypted_file_store.h"
#include "application/data/sync/device_identity_store.h"
#include "application/data/repositories/vault_repository.h"
#include "application/shell/settings/settings.h"
#include "crypto/hardware/biometric_unlock_key.h"
#include "crypto/hardware/hardware_secret_source.h"

#include <QPointer>

namespace ostrel {

void reloadAfterWipe(ProviderContainer& container) {
    container.invalidate(settingsProvider);
    container.invalidate(credentialSupersededProvider);
    container.invalidate(vaultExistsProvider);
}

QCoro::Task<bool> destroyVaultData(ProviderContainer& container) {
    QPointer<ProviderContainer> guard(&container);
    bool erased = true;
    try {
        auto repository = co_await container.future(vaultRepositoryProvider);
        if (!guard) co_return false;
        repository->wipe();
    } catch (...) {
        erased = false;
    }
    // Also after a failed wipe: some tables may already be empty.
    if (!guard) co_return false;
    reloadAfterWipe(*guard);
    try {
        // The encrypted attachments: each file is zero-filled, then removed.
        auto files = co_await guard->future(encryptedFileStoreProvider);
        if (!guard) co_return false;
        files->sweep({});
    } catch (...) {
        erased = false;
    }
    if (!guard) co_return false;
    try {
        guard->read(hardwareSecretProvider)->destroy();
    } catch (...) {
        erased = false;
    }
    try {
        guard->read(biometricUnlockKeyProvider)->forget();
    } catch (...) {
        erased = false;
    }
    try {
        auto identityStore = co_await guard->future(deviceIdentityStoreProvider);
        co_await identityStore->destroy();
    } catch (...) {
        erased = false;
    }
    // The identity handed out before is gone with its keys and its name: whoever asks next
    // (a new join's handshake, its name field) must get the one the store makes now.
    if (guard) guard->invalidate(deviceIdentityProvider);
    co_return erased;
}

}  // namespace ostrel
