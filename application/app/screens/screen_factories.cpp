/*
 * Assembles the splash, setup, unlock and removed-device screens, and the inputs for auto-lock and
 * the vault screen, from the container's providers. Each factory reads the holders and services it
 * needs and passes them on, so the screens themselves need not know the providers. Values that
 * change later go through a HolderWatch or a function called on demand, while plain reads are
 * taken once at construction.
 */
#include "application/app/screens/screen_factories.h"

#include "application/core/provider_container.h"
#include "application/app/providers/pairing_view_providers.h"
#include "application/app/providers/providers.h"
#include "application/data/database/vault_dao.h"
#include "application/data/database/ostrel_database.h"
#include "application/features/removed/view/device_removed_screen.h"
#include "application/shell/settings/settings.h"
#include "application/core/holder_watch.h"
#include "application/shell/lifecycle/app_lifecycle.h"
#include "application/shell/lifecycle/lock_deadline.h"
#include "application/core/time_providers.h"
#include "application/shell/session/session.h"
#include "application/app/screens/shell_setup_services.h"
#include "application/features/setup/view/setup_screen.h"
#include "application/features/splash/controller/splash_preference.h"
#include "application/features/splash/view/splash_screen.h"
#include "application/data/repositories/settings_lockout_store.h"
#include "application/app/screens/shell_unlock_services.h"
#include "application/app/providers/secret_providers.h"
#include "application/app/screens/shell_sync_indicator.h"
#include "application/app/screens/shell_vault_routes.h"
#include "application/features/secret/controller/clipboard_guard.h"
#include "application/features/secret/view/secret_item_routes.h"
#include "application/app/providers/vault_tree_provider.h"
#include "application/features/vault/controller/row_values.h"
#include "application/features/vault/controller/vault_tree.h"
#include "application/features/unlock/view/unlock_screen.h"
#include "application/shell/lifecycle/platform_capabilities.h"
#include "application/router/lock.h"
#include "application/router/ostrel_router.h"

#include <QPointer>

#include <stdexcept>

namespace ostrel {

namespace {

// The lock-out rows, read and written through the vault database once it is open.
class DeferredLockoutStore final : public LockoutStore {
public:
    // Shares ownership of the database, so it stays in existence as long as the store does. Load
    // and save each build their accessors anew and keep no copy of the record, so a load goes to
    // the database again.
    explicit DeferredLockoutStore(std::shared_ptr<OstrelDatabase> database) : m_database(std::move(database)) {}
    LockoutRecord load() override { return SettingsLockoutStore(VaultDao(*m_database)).load(); }
    void save(const LockoutRecord& record) override { SettingsLockoutStore(VaultDao(*m_database)).save(record); }

private:
    std::shared_ptr<OstrelDatabase> m_database;
};

}  // namespace

QWidget* makeSplashScreen(ProviderContainer& container, OstrelRouter& router) {
    QPointer<ProviderContainer> guard(&container);
    return new SplashScreen(router.splashHandOff(), [guard]() -> QCoro::Task<bool> {
        // Thrown inside the coroutine, so it surfaces where the splash awaits the preference, not
        // while the screen is being built.
        if (!guard) throw std::logic_error("the provider container is gone");
        std::shared_ptr<bool> wanted = co_await guard->future(splashPreferenceProvider);
        co_return *wanted;
    });
}

QWidget* makeSetupScreen(ProviderContainer& container) {
    // Copied by value, so the options reflect the platform as it was when the screen was made.
    const PlatformCapabilities capabilities = *container.read(platformCapabilitiesProvider);
    SetupScreen::Options options;
    options.hardwareKeyStore = capabilities.deviceKeyInHardware;
    options.platformName = capabilities.platformName;
    QPointer<ProviderContainer> root(&container);
    // Called only when the setup screen asks for the panel, by which time the container may be
    // gone; the result is then null and the caller has to allow for it.
    options.pairingView = [root](std::function<void()> onJoined) -> QWidget* {
        return root ? makeJoinPairingPanel(*root, std::move(onJoined)) : nullptr;
    };
    return new SetupScreen(std::make_unique<Setup>(std::make_shared<ShellSetupServices>(container)), options);
}

QWidget* makeUnlockScreen(ProviderContainer& container) {
    // The database is open by now: the splash hand-off read it to find the vault.
    const AsyncValue<OstrelDatabase> database = container.state(ostrelDatabaseProvider);
    // Stays null if the database has no value, and Unlock is then built without a store for its
    // lock-out record.
    std::shared_ptr<LockoutStore> store;
    if (database.hasValue()) store = std::make_shared<DeferredLockoutStore>(database.value);
    auto* screen = new UnlockScreen(
        std::make_unique<Unlock>(std::make_shared<ShellUnlockServices>(container),
                                 *container.read(clockProvider), store),
        container.read(lockProvider));
    // A child of the screen, and the connection below also ends with the screen, which is why
    // follow may capture both as plain pointers.
    auto* watch = new HolderWatch<Settings>(container, settingsProvider, screen);
    auto follow = [screen, watch] {
        const AsyncValue<const AppSettings> state = watch->holder()->state();
        // Settings without a value are passed on as nullopt, so the screen can tell "not known
        // yet" from real settings.
        screen->setSettings(state.hasValue() ? std::optional<AppSettings>(*state.value) : std::nullopt);
    };
    QObject::connect(watch, &HolderWatchBase::changed, screen, follow);
    // Gives the screen the present settings at once; the signal only reports later changes.
    follow();
    return screen;
}

QWidget* makeRemovedScreen(ProviderContainer& container) {
    return new DeviceRemovedScreen(container.read(lockProvider));
}

AutoLock::Inputs autoLockInputs(ProviderContainer& container) {
    AutoLock::Inputs inputs;
    inputs.session = container.read(sessionProvider);
    inputs.lock = container.read(lockProvider);
    // Created with no parent, unlike the watch on the unlock screen, so its lifetime is up to
    // whoever takes these inputs.
    inputs.settings = new HolderWatch<Settings>(container, settingsProvider);
    inputs.deadline = container.read(lockDeadlineProvider);
    inputs.lifecycle = container.read(appLifecycleProvider);
    inputs.clock = container.read(clockProvider);
    inputs.timers = container.read(timersProvider);
    // Matched by position, not by name: gateway, sharing, sync, beacon. Keep the order when adding
    // or removing an entry.
    inputs.services = {container.read(bleGatewayProvider), container.read(sharingProvider),
                       container.read(autoSyncProvider), container.read(pairingBeaconProvider)};
    return inputs;
}

VaultScreen::Inputs vaultScreenInputs(ProviderContainer& container) {
    VaultScreen::Inputs inputs;
    inputs.session = container.read(sessionProvider);
    inputs.lock = container.read(lockProvider);
    inputs.deadline = container.read(lockDeadlineProvider);
    inputs.clock = container.read(clockProvider);
    // The tree, chips and linked paths are passed as watches because their holders can change
    // while the screen is shown; the session and lock above are passed as the holders themselves.
    inputs.tree = new HolderWatch<VaultTree>(container, vaultTreeProvider);
    inputs.profileChips = new HolderWatch<RowValues>(container, profileChipsProvider);
    inputs.linkedPaths = new HolderWatch<RowValues>(container, linkedPathsProvider);
    // Filled completely before the move below, since the routes take over the whole struct and
    // later changes to it would not reach them.
    SecretItemRoutes::Inputs items;
    items.services = secretScreenServices(container);
    items.settings = container.read(settingsProvider);
    items.clock = container.read(clockProvider);
    inputs.items = std::make_shared<SecretItemRoutes>(std::move(items));
    inputs.routes = std::make_shared<ShellVaultRoutes>(container);
    inputs.sync = makeShellSyncIndicator(container);
    return inputs;
}

}  // namespace ostrel
