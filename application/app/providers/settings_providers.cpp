/*
 * Connects the settings holder to its store, the biometric key and the vault repository. The
 * holder gets functions that look each service up at the time of the call, so it can exist before
 * the store has opened and does not keep an outdated service.
 */
#include "application/app/providers/providers.h"
#include "application/core/provider_ref.h"
#include "application/data/repositories/vault_repository.h"
#include "application/data/settings/settings_store.h"
#include "application/shell/settings/settings.h"

#include <QPointer>

#include <stdexcept>

namespace ostrel {

const Provider<Settings> settingsProvider(
    "settingsProvider", ProviderLifetime::Kept, [](ProviderRef& ref) {
        QPointer<ProviderContainer> container(&ref.container());
        ref.watch(settingsStoreProvider);  // a new store rebuilds the holder
        Settings::Services services;
        services.store = [container]() -> QCoro::Task<std::shared_ptr<SettingsStore>> {
            if (!container) throw std::logic_error("the provider container is gone");
            co_return co_await container->future(settingsStoreProvider);
        };
        // Throws when the container is gone, since there is no key to return; the cleared notice
        // further down has nothing to return and is simply dropped.
        services.biometricKey = [container] {
            if (!container) throw std::logic_error("the provider container is gone");
            return container->read(biometricUnlockKeyProvider);
        };
        // The id is taken by value because it is used after the await.
        services.deleteCredentialRow = [container](std::string credentialId) -> QCoro::Task<> {
            if (!container) throw std::logic_error("the provider container is gone");
            auto repository = co_await container->future(vaultRepositoryProvider);
            repository->credentials().deleteCredentialRow(credentialId);
        };
        services.credentialSupersededCleared = [container] {
            if (container) container->invalidate(credentialSupersededProvider);
        };
        auto settings = std::make_shared<Settings>(std::move(services));
        QPointer<Settings> guard(settings.get());
        // The weak guard lets the holder be destroyed earlier; it is retired only if it still
        // exists.
        ref.onDispose([guard] {
            if (guard) guard->retire();
        });
        return settings;
    });

// Reads the flag once per build, which is why clearing it has to invalidate this handle.
const FutureProvider<bool> credentialSupersededProvider(
    "credentialSupersededProvider", ProviderLifetime::AutoDispose,
    [](ProviderRef& ref) -> QCoro::Task<std::shared_ptr<bool>> {
        auto store = co_await ref.watch(settingsStoreProvider);
        co_return std::make_shared<bool>(store->credentialSuperseded());
    });

}  // namespace ostrel
