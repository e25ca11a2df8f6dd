/*
 * Reads the opening animation's switch from the loaded settings and publishes it as a provider; a
 * failure to load passes through to whoever awaits it.
 */
#include "application/features/splash/controller/splash_preference.h"

#include "application/core/provider_ref.h"
#include "application/shell/settings/settings.h"

namespace ostrel {

QCoro::Task<bool> SplashPreference::value() {
    const AppSettings settings = co_await m_settings();
    co_return settings.splashEnabled;
}

const FutureProvider<bool> splashPreferenceProvider(
    "splashPreferenceProvider", ProviderLifetime::AutoDispose, [](ProviderRef& ref) -> QCoro::Task<std::shared_ptr<bool>> {
        std::shared_ptr<Settings> settings = ref.watch(settingsProvider);
        // The lambda shares ownership of the settings holder, and `preference` stays in this
        // coroutine's frame while its own member coroutine is awaited.
        SplashPreference preference([settings]() -> QCoro::Task<AppSettings> {
            std::shared_ptr<const AppSettings> current = co_await settings->current();
            co_return *current;
        });
        const bool wanted = co_await preference.value();
        co_return std::make_shared<bool>(wanted);
    });

}  // namespace ostrel
