#include "application/app/providers/secret_providers.h"

#include "application/app/providers/providers.h"
#include "application/core/provider_container.h"
#include "application/core/provider_ref.h"
#include "application/features/secret/controller/clipboard_guard.h"
#include "application/features/secret/view/secret_editor.h"
#include "application/router/lock.h"
#include "application/shell/lifecycle/timers.h"

namespace ostrel {

const Provider<ClipboardGuard> clipboardGuardProvider(
    "clipboardGuardProvider", ProviderLifetime::Kept, [](ProviderRef& ref) {
        std::shared_ptr<Timers> timers = ref.watch(timersProvider);
        std::shared_ptr<Lock> lock = ref.watch(lockProvider);
        auto guard = std::make_shared<ClipboardGuard>(*timers, lock.get());
        // The guard's timer and its lock connection live while the guard does.
        ref.onDispose([timers, lock] {});
        return guard;
    });

SecretScreenServices secretScreenServices(ProviderContainer& container) {
    SecretScreenServices services;
    services.backend = container.read(cryptoBackendProvider).get();
    return services;
}

}  // namespace ostrel
