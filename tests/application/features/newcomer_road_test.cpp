// The first road a user walks, through the real screens and the real vault in a
// folder: splash, setup, the vault, lock, unlock, and a restart of the program.

#include "application/features/removed/view/device_removed_screen.h"
#include "application/features/setup/view/setup_screen.h"
#include "application/features/splash/controller/splash_preference.h"
#include "application/features/splash/view/splash_screen.h"
#include "application/data/repositories/settings_lockout_store.h"
#include "application/features/unlock/view/unlock_screen.h"
#include "application/router/ostrel_router.h"
#include "application/router/route_paths.h"
#include "application/shared/pin_pad.h"
#include "application/theme/ostrel_theme.h"
#include "tests/application/features/support/pin_entry.h"
#include "tests/application/features/support/test_shell.h"
#include "tests/support/qt/qt_app.h"
#include "tests/support/qt/widget_driver.h"
#include "tests/support/temp_dir.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QStackedWidget>
#include <QAbstractButton>
#include <QTest>
#include <gtest/gtest.h>

namespace ostrel::road_test {

using namespace std::chrono_literals;
using test::WidgetDriver;

// One run of the program over a folder: its services and its router with the five routes.
struct Program {
    // The router is declared after the shell and so is destroyed first. The route builders hold
    // their own shared copies of the shell, which keeps it alive as long as one of them exists.
    std::shared_ptr<test::TestShell> shell;
    std::unique_ptr<OstrelRouter> router;

    explicit Program(const std::filesystem::path& folder) : shell(std::make_shared<test::TestShell>(folder)) {
        auto services = shell;
        std::vector<RouteSpec> routes{
            {RoutePaths::kSplash,
             [services](OstrelRouter& router) -> QWidget* {
                 // The coroutine reads services through the closure, not from a copy in its own
                 // frame, so the closure must outlive the read. The callback given to the screen
                 // shares the preference for that reason.
                 auto preference = std::make_shared<SplashPreference>([services]() -> QCoro::Task<AppSettings> {
                     co_return services->settings().read();
                 });
                 return new SplashScreen(router.splashHandOff(), [preference] { return preference->value(); },
                                         [] { return false; });
             },
             false},
            {RoutePaths::kSetup,
             [services](OstrelRouter&) -> QWidget* {
                 SetupScreen::Options options;
                 // A fixed name in place of the machine's own, so the test can look for it in the
                 // shell once setup has made the vault.
                 options.defaultDeviceName = [] { return QStringLiteral("Study PC"); };
                 return new SetupScreen(std::make_unique<Setup>(services), options);
             }},
            {RoutePaths::kUnlock,
             [services](OstrelRouter&) -> QWidget* {
                 // Each unlock screen gets a new store, but over the same database, so what the
                 // store writes there does not go away with the screen.
                 auto store = std::make_shared<SettingsLockoutStore>(VaultDao(services->database()));
                 auto* screen = new UnlockScreen(std::make_unique<Unlock>(services, clock(), store),
                                                 services->lockHandle());
                 screen->setSettings(services->settings().read());
                 return screen;
             }},
            {RoutePaths::kVault, [](OstrelRouter&) -> QWidget* { return new QLabel(QStringLiteral("vault")); }},
            {RoutePaths::kRemoved,
             [services](OstrelRouter&) -> QWidget* { return new DeviceRemovedScreen(services->lockHandle()); }},
        };
        router = std::make_unique<OstrelRouter>(shell->lockHandle(), std::move(routes),
                                                [services]() -> QCoro::Task<bool> {
                                                    // Asked when the router calls it, not once at
                                                    // construction: the answer is false over a fresh
                                                    // folder and turns true during the same run, when
                                                    // setup makes the vault.
                                                    co_return services->repository().vaultExists();
                                                });
        WidgetDriver::show(*router->view(), QSize(900, 820));
    }

    // The clock is static so that the reference handed to Unlock stays valid however long a screen
    // lives.
    static const Clock& clock() {
        static SystemClock system;
        return system;
    }

    // Polls for up to 8 s. The location alone is not enough: a count of one means that the page
    // being left is out of the stack too, so later lookups meet only the new page.
    bool settledOn(const QString& location) {
        return WidgetDriver::waitUntil(
            [&] { return router->location() == location && router->view()->count() == 1; }, 8000ms);
    }

    // Ask again after a change of route; a pointer kept from before belongs to the page that was
    // left.
    QWidget* page() { return router->currentPage(); }

    // Finds an edit by its exact placeholder. isVisibleTo passes over edits hidden inside the
    // page, such as those of another step. Nullptr means none is there yet, which callers can use
    // as a condition to wait on.
    QLineEdit* field(const QString& hint) {
        for (auto* edit : page()->findChildren<QLineEdit*>()) {
            if (edit->placeholderText() == hint && edit->isVisibleTo(page())) return edit;
        }
        return nullptr;
    }

    // Only a label with exactly this text that is visible within the page counts, so a message
    // that is present but hidden does not.
    bool shows(const QString& text) {
        for (auto* label : page()->findChildren<QLabel*>()) {
            if (label->text() == text && label->isVisibleTo(page())) return true;
        }
        return false;
    }

    // A failed ASSERT leaves only this method, not the test that called it; the caller notices
    // through its own settledOn check. ASSERT also needs the return type to stay void.
    void unlockWith(const QString& password) {
        ASSERT_TRUE(WidgetDriver::waitUntil([&] { return field(UnlockScreen::kPasswordHint) != nullptr; }));
        WidgetDriver::type(field(UnlockScreen::kPasswordHint), password);
        QTest::keyClick(field(UnlockScreen::kPasswordHint), Qt::Key_Return);
    }
};

TEST(NewcomerRoadTest, FromAFreshFolderToAnOpenVaultAndBackAfterARestart) {
    test::qtApp();
    test::TempDir folder;
    {
        // The inner block ends this run, router and shell included, before the second Program
        // opens the same folder.
        Program program(folder.path());
        EXPECT_EQ(program.router->location(), RoutePaths::kSplash);
        WidgetDriver::pump(50ms);
        WidgetDriver::click(program.page());  // skip the opening animation
        ASSERT_TRUE(program.settledOn(RoutePaths::kSetup));

        // The cast is unchecked. It holds because settledOn has just confirmed the setup route,
        // whose builder makes a SetupScreen.
        auto* setup = static_cast<SetupScreen*>(program.page());
        // The window's first Tab lands on a choice of the welcome, which shows its ring.
        program.page()->window()->activateWindow();
        // Without an active window, QApplication::focusWidget() is null and the Tab check below
        // would have nothing to look at.
        ASSERT_TRUE(QTest::qWaitForWindowActive(program.page()->window()));
        QWidget* before = QApplication::focusWidget();
        // With nothing focused yet, the key goes to the window itself, which then picks the first
        // widget in the tab order.
        QTest::keyClick(before ? before : program.page()->window(), Qt::Key_Tab);
        WidgetDriver::pump();
        QWidget* tabbed = QApplication::focusWidget();
        ASSERT_NE(tabbed, nullptr);
        EXPECT_TRUE(tabbed->accessibleName() == QStringLiteral("Create a new vault") ||
                    tabbed->accessibleName() == QStringLiteral("Add this device to an existing vault"))
            << "the first Tab went to " << tabbed->metaObject()->className();
        const QImage ringed = tabbed->grab().toImage();
        // Samples one pixel in from the left edge at half height, where the focus ring runs clear
        // of the corners. For an image 60 pixels high that is the point (1, 30).
        EXPECT_EQ(ringed.pixelColor(1, ringed.height() / 2).rgb(), OstrelTheme::current().colors.focus.rgb());
        QWidget* create = nullptr;
        for (auto* widget : setup->page()->findChildren<QWidget*>()) {
            if (widget->accessibleName() == QStringLiteral("Create a new vault")) create = widget;
        }
        ASSERT_TRUE(create);
        WidgetDriver::click(create);
        WidgetDriver::type(program.field(QStringLiteral("Master password")), QStringLiteral("tiger lily"));
        WidgetDriver::type(program.field(QStringLiteral("Confirm")), QStringLiteral("tiger lily"));
        QTest::keyClick(program.field(QStringLiteral("Confirm")), Qt::Key_Return);
        // The step is polled because setup finishes its work while the event loop turns, not
        // inside the key press.
        ASSERT_TRUE(WidgetDriver::waitUntil([&] { return setup->setup().state().step == SetupStep::pin; }, 8000ms));
        EXPECT_EQ(program.shell->deviceName, std::string("Study PC"));

        PinPad* setupPad = setup->page()->findChild<PinPad*>();
        ASSERT_TRUE(setupPad);
        // The PIN goes in twice, to choose it and to confirm it. Both entries use the same
        // pointer, so the pad has to survive the first one.
        test::enterPin(*setupPad, QStringLiteral("2580"));
        test::enterPin(*setupPad, QStringLiteral("2580"));
        ASSERT_TRUE(WidgetDriver::waitUntil(
            [&] { return setup->setup().state().step == SetupStep::removalPassword; }, 8000ms));
        // Skipping the removal password ends setup with the session already open, so no unlock
        // comes in between.
        WidgetDriver::click(WidgetDriver::button(setup->page(), QStringLiteral("Skip")));
        ASSERT_TRUE(program.settledOn(RoutePaths::kVault));
        ASSERT_TRUE(program.shell->session());

        program.shell->lockNow();
        ASSERT_TRUE(program.settledOn(RoutePaths::kUnlock));
        EXPECT_TRUE(program.shows(LockReasons::kLockNow));
        // The PIN added in setup is offered through the chooser.
        auto* unlock = static_cast<UnlockScreen*>(program.page());
        ASSERT_TRUE(WidgetDriver::waitUntil([&] { return program.field(UnlockScreen::kPasswordHint) != nullptr; }));
        WidgetDriver::click(WidgetDriver::button(unlock, UnlockScreen::kAnotherMethod));
        for (auto* tile : unlock->findChildren<QWidget*>(QStringLiteral("methodTile"))) {
            if (tile->accessibleName() == QStringLiteral("PIN")) WidgetDriver::click(tile);
        }
        // The pad is looked up only after the PIN tile is clicked, since the screen starts with
        // the password field.
        ASSERT_TRUE(WidgetDriver::waitUntil([&] { return unlock->findChild<PinPad*>() != nullptr; }));
        PinPad* pad = unlock->findChild<PinPad*>();
        test::enterPin(*pad, QStringLiteral("1111"));
        ASSERT_TRUE(WidgetDriver::waitUntil([&] { return program.shows(UnlockTexts::kIncorrect); }, 8000ms));
        // The wrong digits must be gone before the next try; left in place, 2580 would be added
        // after 1111 instead of standing alone.
        EXPECT_EQ(pad->enteredLength(), 0);
        test::enterPin(*pad, QStringLiteral("2580"));
        ASSERT_TRUE(program.settledOn(RoutePaths::kVault));
        ASSERT_TRUE(program.shell->session());
    }
    // The program starts again over the same folder.
    Program program(folder.path());
    // Shell, router and session are all new here, so only what the first run left in the folder
    // can lead to unlock instead of setup. The password from setup must then open the vault.
    WidgetDriver::pump(50ms);
    WidgetDriver::click(program.page());
    ASSERT_TRUE(program.settledOn(RoutePaths::kUnlock));
    program.unlockWith(QStringLiteral("tiger lily"));
    ASSERT_TRUE(program.settledOn(RoutePaths::kVault));
}

}  // namespace ostrel::road_test
