/*
 * Leads from the vault screen to the preferences, devices and sharing pages, and asks for
 * biometric unlock to be turned off. Each route does nothing once the container is gone; the
 * others are passed on to the screen functions with the widget they were opened from.
 */
#include "application/app/screens/shell_vault_routes.h"

#include <QLabel>
#include <QVBoxLayout>

#include "application/app/providers/vault_tree_provider.h"
#include "application/app/screens/devices_screens.h"
#include "application/app/screens/settings_screens.h"
#include "application/app/screens/sharing_screens.h"
#include "application/core/async/detach.h"
#include "application/core/provider_container.h"
#include "application/features/archive/view/archive_screen.h"
#include "application/features/devices/view/devices_screen.h"
#include "application/features/vault/controller/vault_tree.h"
#include "application/router/page_navigator.h"
#include "application/shared/secret_ui.h"
#include "application/shell/session/session.h"
#include "application/shell/settings/settings.h"
#include "application/theme/ostrel_theme.h"

namespace ostrel {

void ShellVaultRoutes::openPreferences(QWidget* anchor) {
    if (m_container) openSettingsScreen(*m_container, anchor);
}

void ShellVaultRoutes::openLinkedDevices(QWidget* anchor) {
    PageNavigator* navigator = PageNavigator::of(anchor);
    // Both are tested before the devices screen is built, so no page is left without an owner.
    if (!navigator || !m_container) return;
    detach(anchor, navigator->push<bool>(makeDevicesScreen(*m_container)));
}

void ShellVaultRoutes::openReceiveByQr(QWidget* anchor) {
    if (m_container) openReceiveByQrPage(*m_container, anchor);
}

void ShellVaultRoutes::importFile(QWidget* anchor) {
    if (m_container) importShareFileOver(*m_container, anchor);
}

void ShellVaultRoutes::shareItems(QWidget* anchor, std::vector<std::string> nodeIds) {
    if (m_container) shareItemsOver(*m_container, anchor, std::move(nodeIds));
}

// `done` must be callable. It gets true only if the settings report biometrics turned off, and
// false if they decline or throw a standard exception. With no container or anchor nothing is
// asked and `done` is not called.
void ShellVaultRoutes::disableBiometrics(QWidget* anchor, std::function<void(bool)> done) {
    if (!m_container || !anchor) return;
    // The settings handle and `done` are passed as parameters, so the coroutine holds its own
    // copies and needs nothing from this object while it waits.
    auto run = [](std::shared_ptr<Settings> settings, std::function<void(bool)> done) -> QCoro::Task<> {
        bool off = false;
        try {
            QCoro::Task<bool> asking = settings->disableBiometricAfterAuth();
            off = co_await std::move(asking);
        } catch (const std::exception&) {
            // A prompt that could not run turns nothing off, and says nothing.
        }
        done(off);
    };
    detach(anchor, run(m_container->read(settingsProvider), std::move(done)));
}

}  // namespace ostrel
