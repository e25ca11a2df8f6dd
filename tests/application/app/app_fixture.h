#pragma once

#include "application/app/ostrel_app.h"
#include "application/app/providers/ble_radio_provider.h"
#include "link/ble/absent_ble_radio.h"
#include "application/core/provider_container.h"
#include "application/core/provider_ref.h"
#include "application/features/vault/view/vault_screen.h"
#include "application/shell/lifecycle/auto_lock.h"
#include "application/app/providers/providers.h"
#include "application/data/repositories/vault_repository.h"
#include "application/shell/session/session.h"
#include "application/shell/lifecycle/app_lifecycle.h"
#include "application/router/lock.h"
#include "application/router/ostrel_router.h"
#include "application/router/route_paths.h"
#include "application/theme/desktop_appearance.h"
#include "application/theme/ostrel_theme.h"
#include "tests/application/app/loopback_discovery.h"
#include "tests/application/isolated_app_data.h"
#include "tests/support/qt/qt_app.h"
#include "tests/support/qt/run_task.h"
#include "tests/support/qt/widget_driver.h"

#include <gtest/gtest.h>

namespace ostrel::test {

// The whole application frame over a private data folder, on a light desktop that asks
// for no motion (so theme changes apply at once). What it makes to find other devices
// stays on loopback, wherever the test runs.
class AppFixture : public ::testing::Test {
public:
    void SetUp() override {
        qtApp();
        DesktopAppearance::instance().overrideDark(false);
        DesktopAppearance::instance().overrideReducedMotion(true);
        // Unlocking starts the Bluetooth LE gateway: never over a real adapter here.
        container.overrideWith(bleRadioProvider,
                               [](ProviderRef&) { return std::make_shared<link::BleRadio>(link::makeAbsentBleRadio()); });
        // Unlocking starts the sharing presence, background sync and the pairing beacon.
        discovery = keepDiscoveryOnLoopback(container);
    }

    void TearDown() override {
        app.reset();
        DesktopAppearance::instance().overrideDark(std::nullopt);
        DesktopAppearance::instance().overrideReducedMotion(std::nullopt);
        OstrelTheme::apply(OstrelTheme::forAccent(QStringLiteral("ember"), false));
    }

    // Creates a vault whose master password is `password`, and leaves it locked.
    void createVault(const std::string& password = "correct horse battery staple") {
        auto repository = runTask(container.future(vaultRepositoryProvider));
        runTask(repository->createVault(password)).destroy();
    }

    void startApp(QSize size = QSize(900, 600)) {
        app = std::make_unique<OstrelApp>(container);
        WidgetDriver::show(*app, size);
        app->activateWindow();
    }

    // Waits until the router shows `location` with no page still fading.
    bool settlesOn(const QString& location) {
        return WidgetDriver::waitUntil([&] {
            return app->router().location() == location && !app->router().isTransitioning();
        });
    }

    // Opens a session over the created vault and says so to the lock state, as unlock does.
    void unlock(const std::string& password = "correct horse battery staple") {
        auto repository = runTask(container.future(vaultRepositoryProvider));
        auto outcome = runTask(repository->unlock(crypto::PasswordSecret{password}));
        auto& success = std::get<crypto::UnlockSuccess>(outcome);
        container.read(sessionProvider)->open(std::move(success.session), repository);
        container.read(lockProvider)->unlocked();
    }

    // Creates a vault, starts the window on it and unlocks it: true once the vault
    // screen is shown.
    bool openVault(QSize size = QSize(900, 600)) {
        createVault();
        startApp(size);
        if (!settlesOn(RoutePaths::kUnlock)) return false;
        unlock();
        return settlesOn(RoutePaths::kVault);
    }

    // The vault screen the router shows now, or null.
    VaultScreen* vaultScreen() const {
        auto* guard = qobject_cast<AutoLock*>(app->router().currentPage());
        return guard ? qobject_cast<VaultScreen*>(guard->child()) : nullptr;
    }

    IsolatedAppData appData;
    ProviderContainer container;
    std::shared_ptr<LoopbackDiscovery> discovery;
    std::unique_ptr<OstrelApp> app;
};

}  // namespace ostrel::test
