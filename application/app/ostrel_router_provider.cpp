#include "application/app/ostrel_router_provider.h"

#include "application/app/backdrop_feed.h"
#include "application/app/root_services.h"
#include "application/core/provider_ref.h"
#include "application/data/database/ostrel_database.h"
#include "application/data/providers/providers.h"
#include "application/features/removed/view/device_removed_screen.h"
#include "application/features/settings/controller/settings_watch.h"
#include "application/features/setup/controller/device_name.h"
#include "application/features/setup/view/setup_screen.h"
#include "application/features/splash/controller/splash_preference.h"
#include "application/features/splash/view/splash_screen.h"
#include "application/features/unlock/controller/settings_lockout_store.h"
#include "application/features/unlock/view/unlock_screen.h"
#include "application/features/vault/view/vault_screen.h"
#include "application/lifecycle/auto_lock.h"
#include "application/lifecycle/platform_capabilities.h"
#include "application/lifecycle/timers.h"
#include "application/router/route_paths.h"
#include "application/shared/ostrel_backdrop.h"
#include "application/theme/desktop_appearance.h"

#include <QPointer>

namespace ostrel {

namespace {

// Screens that stand on the backdrop get it fed from the preferences and the session.
QWidget* fedBackdrop(ProviderContainer& container, QWidget* screen) {
    for (OstrelBackdrop* backdrop : screen->findChildren<OstrelBackdrop*>())
        BackdropFeed::attach(container, backdrop);
    return screen;
}

QWidget* splashScreen(ProviderContainer& container, OstrelRouter& router) {
    QPointer<ProviderContainer> guard(&container);
    SplashScreen::Preference preference = [guard]() -> QCoro::Task<bool> {
        if (!guard) throw std::logic_error("the provider container is gone");
        std::shared_ptr<bool> wanted = co_await guard->future(splashPreferenceProvider);
        co_return *wanted;
    };
    return new SplashScreen(router.splashHandOff(), std::move(preference),
                            [] { return ReduceMotion::prefersReducedMotion(); });
}

QWidget* unlockScreen(ProviderContainer& container) {
    // The splash's vault check opened the database before any lock state routes here.
    const auto database = container.state(ostrelDatabaseProvider).value;
    if (!database) throw std::logic_error("the vault database is not open");
    auto unlock = std::make_unique<Unlock>(
        std::make_shared<RootServices>(container), *container.read(clockProvider),
        std::make_shared<SettingsLockoutStore>(VaultDao(*database)));
    auto* screen = new UnlockScreen(std::move(unlock), container.read(lockProvider));
    auto* settings = new SettingsWatch(container, screen);
    const auto feed = [screen, settings] {
        if (settings->holder()->state().hasValue()) {
            screen->setSettings(settings->value());
        } else {
            screen->setSettings(std::nullopt);
        }
    };
    QObject::connect(settings, &SettingsWatch::changed, screen, feed);
    feed();
    return fedBackdrop(container, screen);
}

QWidget* setupScreen(ProviderContainer& container) {
    const auto capabilities = container.read(platformCapabilitiesProvider);
    SetupScreen::Options options;
    options.hardwareKeyStore = capabilities->deviceKeyInHardware;
    options.platformName = capabilities->platformName;
    options.defaultDeviceName = [] { return defaultDeviceName(); };
    auto setup = std::make_unique<Setup>(std::make_shared<RootServices>(container));
    return fedBackdrop(container, new SetupScreen(std::move(setup), std::move(options)));
}

}  // namespace

std::vector<RouteSpec> ostrelRoutes(ProviderContainer& container) {
    ProviderContainer* c = &container;
    return {
        {RoutePaths::kSplash, [c](OstrelRouter& router) { return splashScreen(*c, router); },
         false},
        {RoutePaths::kUnlock, [c](OstrelRouter&) { return unlockScreen(*c); }},
        {RoutePaths::kSetup, [c](OstrelRouter&) { return setupScreen(*c); }},
        {RoutePaths::kRemoved,
         [c](OstrelRouter&) {
             return fedBackdrop(*c, new DeviceRemovedScreen(c->read(lockProvider)));
         }},
        {RoutePaths::kVault, [c](OstrelRouter&) { return new AutoLock(*c, new VaultScreen(*c)); }},
    };
}

const Provider<OstrelRouter> ostrelRouterProvider(
    "ostrelRouterProvider", ProviderLifetime::AutoDispose, [](ProviderRef& ref) {
        auto lock = ref.watch(lockProvider);
        QPointer<ProviderContainer> container(&ref.container());
        OstrelRouter::VaultExistsCheck vaultExists = [container]() -> QCoro::Task<bool> {
            if (!container) throw std::logic_error("the provider container is gone");
            std::shared_ptr<bool> exists = co_await container->future(vaultExistsProvider);
            co_return *exists;
        };
        return std::make_shared<OstrelRouter>(lock, ostrelRoutes(ref.container()),
                                              std::move(vaultExists));
    });

}  // namespace ostrel
