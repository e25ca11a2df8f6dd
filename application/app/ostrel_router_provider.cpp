/*
 * Ties the route paths to their screens and builds the one router over them. ostrelRoutes()
 * returns a table of factories; no screen is built while the table is made, only when a factory is
 * called. ostrelRouterProvider joins that table with the lock holder and an asynchronous check for
 * an existing vault.
 */
#include "application/app/ostrel_router_provider.h"

#include "application/app/backdrop_feed.h"
#include "application/core/provider_ref.h"
#include "application/app/providers/pairing_view_providers.h"
#include "application/app/providers/providers.h"
#include "application/app/screens/profile_screens.h"
#include "application/app/screens/vault_screen_notices.h"
#include "application/app/screens/screen_factories.h"
#include "application/app/screens/sharing_screens.h"
#include "application/features/vault/view/vault_screen.h"
#include "application/shell/lifecycle/auto_lock.h"
#include "application/router/route_paths.h"
#include "application/shared/ostrel_backdrop.h"

#include <QPointer>

namespace ostrel {

namespace {

// Screens that stand on the backdrop get it fed from the preferences and the session.
QWidget* fedBackdrop(ProviderContainer& container, QWidget* screen) {
    // findChildren() searches every level below the screen but leaves out the screen itself, and
    // it sees only what exists now. A backdrop added after this call gets no feed.
    for (OstrelBackdrop* backdrop : screen->findChildren<OstrelBackdrop*>())
        BackdropFeed::attach(container, backdrop);
    return screen;
}

}  // namespace

std::vector<RouteSpec> ostrelRoutes(ProviderContainer& container) {
    // The factories capture this raw pointer, so the container has to outlive the router that
    // holds them.
    ProviderContainer* c = &container;
    return {
        {RoutePaths::kSplash, [c](OstrelRouter& router) { return makeSplashScreen(*c, router); },
         false},
        {RoutePaths::kUnlock, [c](OstrelRouter&) { return fedBackdrop(*c, makeUnlockScreen(*c)); }},
        {RoutePaths::kSetup, [c](OstrelRouter&) { return fedBackdrop(*c, makeSetupScreen(*c)); }},
        {RoutePaths::kRemoved,
         [c](OstrelRouter&) { return fedBackdrop(*c, makeRemovedScreen(*c)); }},
        {RoutePaths::kVault,
         [c](OstrelRouter& router) {
             // Made inside the router's stack, the screen inside its guard: with the theme's
             // style sheet each move of the finished page into a new parent styled all of it
             // again, twice, on the unlock's turn.
             auto* page = new AutoLock(autoLockInputs(*c), nullptr, router.view());
             auto* screen = new VaultScreen(vaultScreenInputs(*c), page);
             attachProfileActions(*c, screen);
             attachVaultScreenNotices(*c, screen);
             attachRemovalPasswordNudge(*c, screen);
             attachSharingSheets(*c, screen);
             // The feeds come after the attach calls above, so a backdrop which one of those put
             // below the screen would be found too.
             page->setChild(fedBackdrop(*c, screen));
             return page;
         }},
    };
}

const Provider<OstrelRouter> ostrelRouterProvider(
    "ostrelRouterProvider", ProviderLifetime::AutoDispose, [](ProviderRef& ref) {
        auto lock = ref.watch(lockProvider);
        // The vault check can run long after this builder has returned, so it holds the container
        // by a guarded pointer.
        QPointer<ProviderContainer> container(&ref.container());
        OstrelRouter::VaultExistsCheck vaultExists = [container]() -> QCoro::Task<bool> {
            // Throws instead of answering false, because false would tell the router that no vault
            // exists.
            if (!container) throw std::logic_error("the provider container is gone");
            std::shared_ptr<bool> exists = co_await container->future(vaultExistsProvider);
            co_return *exists;
        };
        return std::make_shared<OstrelRouter>(lock, ostrelRoutes(ref.container()),
                                              std::move(vaultExists));
    });

}  // namespace ostrel
