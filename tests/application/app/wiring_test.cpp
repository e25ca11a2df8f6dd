// The program's own wiring: the composition root and the screen factories, with the real
// services behind them, where a holder test with fakes could not see a wrong wire.

#include "application/app/providers/providers.h"
#include "application/data/sync/settings_device_identity_store.h"
#include "application/app/providers/vault_wipe.h"
#include "application/app/screens/screen_factories.h"
#include "application/core/provider_ref.h"
#include "application/data/database/vault_dao.h"
#include "application/data/repositories/guess_lockout.h"
#include "application/core/async/detach.h"
#include "application/features/unlock/view/unlock_screen.h"
#include "application/features/vault/view/lock_button.h"
#include "application/router/page_navigator.h"
#include "application/core/time_providers.h"
#include "application/shared/sheet_host.h"

#include "application/router/route_paths.h"
#include "application/shell/settings/settings.h"
#include "crypto/hardware/platform_hardware_secret.h"
#include "crypto/primitives/default_crypto_backend.h"
#include "tests/application/app/app_fixture.h"
#include "tests/support/qt/fake_clock.h"

#include <gtest/gtest.h>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QUrl>
#include "crypto/common/scope_exit.h"

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace ostrel::wiring_test {

using test::runTask;
using test::WidgetDriver;

// Drives services and screens from a ProviderContainer and checks what they share: the proxy
// setup, the settings holder, the stored vault, the lock-out count and the clock. Some tests use
// the fixture's container, others make their own; an override goes in before that container is
// asked for a service, so that what is built later picks it up. Tests about stored state use a
// second container over the same data, which shows that the state was not merely held in memory.
// Coroutines are run to their end with runTask, except where a test needs one left waiting.
class WiringTest : public test::AppFixture {};

// The program's sockets never ask the system for a proxy: the first unlock waited for
// libproxy's answer on the loop for seconds as the sharing presence bound its sockets.
TEST_F(WiringTest, TheProgramsSocketsAskTheSystemForNoProxy) {
    // The variable has to be set before the system configuration is switched on and queried. The
    // scope guard takes it out again on each way out of the test, including the skip below, so
    // later tests in this process do not inherit it.
    qputenv("http_proxy", "http://10.9.8.7:3128");
    crypto::ScopeExit unset([] { qunsetenv("http_proxy"); });
    QNetworkProxyFactory::setUseSystemConfiguration(true);
    const QNetworkProxyQuery peer(QUrl(QStringLiteral("http://192.168.7.7:9000/")));
    // First proves that the variable really reaches a proxy query. Without this probe the last
    // check could pass on a machine that had no proxy to begin with. An empty list is harmless:
    // value(0) then gives a default proxy, which is not HttpProxy, and the test is skipped.
    if (QNetworkProxyFactory::proxyForQuery(peer).value(0).type() != QNetworkProxy::HttpProxy) {
        GTEST_SKIP() << "the system's proxy configuration does not follow http_proxy here";
    }
    createVault();
    startApp();
    EXPECT_EQ(QNetworkProxyFactory::proxyForQuery(peer).value(0).type(), QNetworkProxy::NoProxy);
}

// Entering the delete-all code only leaves the screen with duressPending set; confirmDuress then
// carries it out. Afterwards the lock is open on the new vault, and the settings provider must
// hand out a different holder from the one read before.
TEST_F(WiringTest, AFullDuressCodeThroughTheUnlockRouteReloadsTheSettingsFromTheNewVault) {
    auto repository = runTask(container.future(vaultRepositoryProvider));
    crypto::VaultSession session = runTask(repository->createVault("the real one"));
    runTask(repository->duressCodes().addDeleteAllCredential("password", "Master · delete-all password",
                                                             crypto::PasswordSecret{"2468"}, session));
    session.destroy();
    const auto before = container.read(settingsProvider);
    // Marks a PIN in the settings holder alone; no PIN credential is added to the vault. This
    // gives the old holder a value the new vault cannot have, so a stale holder shows up as hasPin
    // still true.
    runTask(before->credentialAdded(crypto::MethodKind::pin));
    ASSERT_TRUE(before->valueOrDefaults().hasPin);
    container.read(lockProvider)->resolved(true);

    std::unique_ptr<QWidget> page(makeUnlockScreen(container));
    auto* screen = qobject_cast<UnlockScreen*>(page.get());
    ASSERT_TRUE(screen);
    runTask(screen->unlock().submitPassword(QStringLiteral("2468")));
    ASSERT_TRUE(screen->unlock().state().duressPending);
    runTask(screen->unlock().confirmDuress());
    ASSERT_EQ(container.read(lockProvider)->state(), VaultLockState(VaultUnlocked{}));

    // The new vault has no PIN: the holder in use now read the emptied table.
    const auto after = container.read(settingsProvider);
    ASSERT_NE(after, before);
    runTask(after->current());
    EXPECT_FALSE(after->valueOrDefaults().hasPin);
    // A caller may still keep the old holder. Its writes must throw Retired, or a setting meant
    // for the erased vault could land in the new one.
    EXPECT_THROW(runTask(before->setHapticsEnabled(false)), Settings::Retired);
}

// A device secret that cannot be deleted.
class UndeletableSecret final : public crypto::HardwareSecretSource {
public:
    explicit UndeletableSecret(std::shared_ptr<crypto::HardwareSecretSource> real) : m_real(std::move(real)) {}
    crypto::SecureBytes obtain() override { return m_real->obtain(); }
    crypto::SecureBytes create() override { return m_real->create(); }
    void import(const crypto::SecureBytes& secret) override { m_real->import(secret); }
    // The other calls go through to the real source, so a secret exists and is still there after
    // this refusal.
    void destroy() override { throw std::runtime_error("keystore is read-only"); }

private:
    std::shared_ptr<crypto::HardwareSecretSource> m_real;
};

// The biometric key; it counts what it is asked to forget, and may refuse.
class CountingBiometricKey final : public crypto::BiometricUnlockKey {
public:
    explicit CountingBiometricKey(bool fails) : m_fails(fails) {}
    void store(const crypto::SecureBytes&) override {}
    std::optional<crypto::SecureBytes> unlock() override { return std::nullopt; }
    void forget() override {
        // Counted before the throw, so a refused call is counted too and the test can expect
        // exactly 1 in the failing row as well.
        ++forgotten;
        if (m_fails) throw std::runtime_error("key store locked");
    }
    crypto::BiometricAvailability availability() override { return crypto::BiometricAvailability::unsupportedPlatform; }
    int forgotten = 0;

private:
    bool m_fails;
};

// The device identity store; it may refuse to destroy the identity.
class StubbornIdentityStore final : public DeviceIdentityStore {
public:
    explicit StubbornIdentityStore(std::shared_ptr<DeviceIdentityStore> real) : m_real(std::move(real)) {}
    QCoro::Task<std::shared_ptr<link::DeviceIdentity>> obtain() override { return m_real->obtain(); }
    QCoro::Task<> rename(std::string name) override { return m_real->rename(std::move(name)); }
    // Only destruction is refused. obtain still reads the real store, which lets the test compare
    // the identity before and after the wipe.
    QCoro::Task<> destroy() override { throw std::runtime_error("identity in use"); }

private:
    std::shared_ptr<DeviceIdentityStore> m_real;
};

// Runs the wipe five times: once with nothing failing, then with one of the four steps refusing.
// Each row checks the returned bool and then the four traces separately. With the device secret
// failing, for example, the result is false, the secret is left, the vault header is gone, the
// biometric key was asked once and the identity is a new one.
TEST_F(WiringTest, TheDeviceWipeTriesEveryStepAndSaysWhetherAllSucceeded) {
    enum class Failing { nothing, vault, secret, biometric, identity };
    struct Row {
        const char* what;
        Failing failing;
    };
    for (const Row& row : {Row{"every step succeeds", Failing::nothing}, Row{"the vault", Failing::vault},
                           Row{"the device secret", Failing::secret}, Row{"the biometric key", Failing::biometric},
                           Row{"the device identity", Failing::identity}}) {
        SCOPED_TRACE(row.what);
        // Declared before the container, so it is destroyed after it, and each row starts with its
        // own folder.
        test::IsolatedAppData folder;
        ProviderContainer device;
        auto biometric = std::make_shared<CountingBiometricKey>(row.failing == Failing::biometric);
        device.overrideWith(biometricUnlockKeyProvider, [biometric](ProviderRef&) { return biometric; });
        if (row.failing == Failing::secret) {
            device.overrideWith(hardwareSecretProvider, [](ProviderRef&) -> std::shared_ptr<crypto::HardwareSecretSource> {
                // Static, because the secret built over this backend lives on after the factory
                // has returned.
                static crypto::DefaultCryptoBackend backend;
                return std::make_shared<UndeletableSecret>(std::make_shared<crypto::PlatformHardwareSecret>(backend));
            });
        }
        if (row.failing == Failing::identity) {
            device.overrideWith(deviceIdentityStoreProvider,
                                [](ProviderRef& ref) -> QCoro::Task<std::shared_ptr<DeviceIdentityStore>> {
                                    auto database = co_await ref.watch(ostrelDatabaseProvider);
                                    static crypto::DefaultCryptoBackend backend;
                                    auto real = std::make_shared<SettingsDeviceIdentityStore>(VaultDao(*database), backend);
                                    co_return std::make_shared<StubbornIdentityStore>(real);
                                });
        }
        {
            // The vault is made through a separate container, so the row whose repository provider
            // fails still has a vault to wipe. The inner scope ends this container before the wipe
            // starts.
            ProviderContainer setup;
            auto repository = runTask(setup.future(vaultRepositoryProvider));
            runTask(repository->createVault("correct horse battery staple")).destroy();
        }
        if (row.failing == Failing::vault) {
            device.overrideWith(vaultRepositoryProvider, [](ProviderRef&) -> QCoro::Task<std::shared_ptr<VaultRepository>> {
                throw std::runtime_error("database is locked");
                // Never reached, but it makes the lambda a coroutine. The error then comes out
                // when the task is awaited, as from a real failed open, and not from the call to
                // the factory itself.
                co_return std::shared_ptr<VaultRepository>();
            });
        }
        // Read before the wipe, as the key to compare with afterwards.
        const auto identity = runTask(device.future(deviceIdentityProvider));
        auto database = runTask(device.future(ostrelDatabaseProvider));
        // Without a header to start with, its absence after the wipe would prove nothing.
        ASSERT_TRUE(VaultDao(*database).readHeader().has_value());

        // A failing step must not throw out of here; it shows as false.
        const bool erased = runTask(destroyVaultData(device));

        EXPECT_EQ(erased, row.failing == Failing::nothing);
        // Whatever failed, every other step ran.
        EXPECT_EQ(VaultDao(*database).readHeader().has_value(), row.failing == Failing::vault);
        crypto::DefaultCryptoBackend backend;
        const bool secretLeft = [&] {
            try {
                // Asks the platform source directly, past any override in the container. The
                // destroy here is called on the returned bytes, not on the source, so looking does
                // not delete the secret. An error other than HardwareSecretMissing is not caught
                // and fails the test.
                crypto::PlatformHardwareSecret(backend).obtain().destroy();
                return true;
            } catch (const crypto::HardwareSecretMissing&) {
                return false;
            }
        }();
        EXPECT_EQ(secretLeft, row.failing == Failing::secret);
        EXPECT_EQ(biometric->forgotten, 1);
        auto store = runTask(device.future(deviceIdentityStoreProvider));
        // Once the stored identity is destroyed, obtain yields one with another key pair, so equal
        // public keys mean the old identity survived.
        const bool sameIdentity = runTask(store->obtain())->signingKeyPair.publicKey == identity->signingKeyPair.publicKey;
        EXPECT_EQ(sameIdentity, row.failing == Failing::identity);
    }
}

TEST_F(WiringTest, TheUnlockRouteKeepsItsLockOutAcrossARestart) {
    createVault();
    // Stands for one run of the program: it builds a window over the given container, waits for
    // the unlock page and reports whether that page is locked out. With fail set it first enters
    // three wrong codes. The window is gone when the lambda returns.
    const auto lockedOutScreen = [](ProviderContainer& program, bool fail) {
        OstrelApp window(program);
        WidgetDriver::show(window, QSize(900, 600));
        const bool shown = WidgetDriver::waitUntil([&] {
            // The location alone is not enough: while a transition runs, the current page may not
            // yet be the one to use.
            return window.router().location() == RoutePaths::kUnlock && !window.router().isTransitioning();
        });
        EXPECT_TRUE(shown);
        auto* screen = qobject_cast<UnlockScreen*>(window.router().currentPage());
        if (!screen) return false;
        if (fail) {
            for (int i = 0; i < 3; ++i) runTask(screen->unlock().submitPassword(QStringLiteral("wrong")));
        }
        return screen->unlock().state().lockedOut();
    };
    {
        // The scope destroys the first container before the second exists. The second run enters
        // no code, so a lock-out there can come only from what was stored.
        ProviderContainer first;
        ASSERT_TRUE(lockedOutScreen(first, true));
    }
    ProviderContainer restarted;
    EXPECT_TRUE(lockedOutScreen(restarted, false));
}

// The unlock route counts its lock-out on the program's one clock, the one every other
// service reads: a lock-out set by that clock shows on the screen the route builds.
TEST_F(WiringTest, TheUnlockRouteCountsItsLockOutOnTheProgramsClock) {
    auto clock = std::make_shared<test::FakeClock>();
    // Overridden before the vault is created, so the services built from then on read the fake
    // clock.
    container.overrideWith(clockProvider, [clock](ProviderRef&) -> std::shared_ptr<Clock> { return clock; });
    createVault();
    const AsyncValue<OstrelDatabase> database = container.state(ostrelDatabaseProvider);
    ASSERT_TRUE(database.hasValue());
    VaultDao dao(*database.value);
    // Records the failures past the screen, on the same database and clock. If the route used
    // another clock or count, the screen would not show them.
    GuessLockout codeChecks(dao, clock->asFunction());
    for (int i = 0; i < 3; ++i) codeChecks.recordFailure();
    container.read(lockProvider)->resolved(true);

    std::unique_ptr<QWidget> page(makeUnlockScreen(container));
    auto* screen = qobject_cast<UnlockScreen*>(page.get());
    ASSERT_TRUE(screen);
    // An exact value can be expected because the fake clock stands still: the third failure sets a
    // lock-out of 5000 ms, and the screen reads it at the same instant, with all 5000 left.
    EXPECT_EQ(screen->unlock().state().lockoutRemaining, std::chrono::milliseconds(5'000));
}

TEST_F(WiringTest, LockingDeletesTheVaultsPagesAndSheetsAndEndsWhatAwaitsThem) {
    ASSERT_TRUE(openVault());
    VaultScreen* screen = vaultScreen();
    ASSERT_TRUE(screen);

    // QPointers turn null when their object is deleted, so they can be tested after the lock. The
    // plain screen pointer must not be used once the lock button has been clicked.
    QPointer<PageNavigator> navigator = screen->navigator();
    QPointer<QWidget> page = new QWidget;
    // Two levels tell two endings apart: an empty outer optional means the push is still awaited,
    // while an outer value holding an empty inner one means it ended without a result.
    std::optional<std::optional<int>> result;
    // Pointers are passed as parameters, so the coroutine keeps its own copies while it waits. The
    // result is a reference to the test's local and is written only on resuming.
    auto detail = [](PageNavigator* navigator, QWidget* page, std::optional<std::optional<int>>& result) -> QCoro::Task<> {
        QCoro::Task<std::optional<int>> push = navigator->push<int>(page);
        result = co_await std::move(push);
    };
    detach(nullptr, detail(navigator, page, result));
    ASSERT_EQ(navigator->top(), page);
    // A sheet the page opened, which may show a secret, goes with it.
    QPointer<Sheet> sheet = new Sheet;
    std::optional<std::optional<int>> answer;
    auto ask = [](QWidget* page, Sheet* sheet, std::optional<std::optional<int>>& answer) -> QCoro::Task<> {
        QCoro::Task<std::optional<int>> shown = showSheet<int>(page, sheet);
        answer = co_await std::move(shown);
    };
    detach(nullptr, ask(page, sheet, answer));
    ASSERT_EQ(app->sheets()->topSheet(), sheet);

    WidgetDriver::click(screen->lockButton());
    ASSERT_TRUE(settlesOn(RoutePaths::kUnlock));
    // Gives deletions and resumptions still queued on the event loop their turn before the
    // pointers and results are checked.
    WidgetDriver::pump(std::chrono::milliseconds(1));
    EXPECT_FALSE(navigator);
    EXPECT_FALSE(page);
    // std::in_place builds an outer value around the empty inner one. A bare nullopt would compare
    // with an empty outer optional and so accept a push that never ended.
    EXPECT_EQ(result, std::optional<std::optional<int>>(std::in_place, std::nullopt));
    EXPECT_FALSE(sheet);
    EXPECT_EQ(app->sheets()->sheetCount(), 0);
    EXPECT_EQ(answer, std::optional<std::optional<int>>(std::in_place, std::nullopt));
}

}  // namespace ostrel::wiring_test
