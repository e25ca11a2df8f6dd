/*
 * Drives the program's main window from splash to setup, unlock, vault and exit, and checks that
 * route, lock state, session and window protection agree. The in-process tests start the app or
 * open a vault through the fixture, wait for the router to settle, then act through widgets or
 * controllers. A vault must be created before the app starts, because the check at startup picks
 * the first screen. Providers read from the container are the ones the window uses, so a setting
 * changed there shows on screen. The last test runs the built program as a process of its own, and
 * needs OSTREL_PROGRAM defined.
 */
#include "application/app/ostrel_app.h"
#include "application/app/providers/providers.h"
#include "application/data/sync/membership_service.h"

#include "application/shell/settings/settings.h"
#include "application/features/setup/view/setup_screen.h"
#include "application/features/unlock/view/unlock_screen.h"
#include "application/features/vault/view/lock_button.h"
#include "application/features/vault/view/vault_screen.h"
#include "application/shell/lifecycle/auto_lock.h"
#include "application/shell/lifecycle/privacy_screen.h"
#include "application/shell/lifecycle/screen_protection.h"
#include "application/shell/lifecycle/termination_requests.h"
#include "application/router/route_paths.h"
#include "application/shared/haptics.h"
#include "application/shared/ostrel_backdrop.h"
#include "application/theme/material_icons.h"
#include "link/device_identity.h"
#include "tests/application/app/app_fixture.h"
#include "tests/support/qt/sight.h"
#include "tests/support/qt/wait_until.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>

#include <csignal>

namespace ostrel::app_test {

using namespace std::chrono_literals;
using test::runTask;
using test::WidgetDriver;

class OstrelAppTest : public test::AppFixture {};

TEST_F(OstrelAppTest, WithoutAVaultTheSplashHandsOverToSetup) {
    startApp();
    EXPECT_EQ(app->windowTitle(), QStringLiteral("Ostrel"));
    ASSERT_TRUE(settlesOn(RoutePaths::kSetup));
    EXPECT_EQ(container.read(lockProvider)->state(), VaultLockState(VaultNeedsSetup{}));
}

TEST_F(OstrelAppTest, WithAVaultItOpensLockedAndTheVaultRouteFollowsTheSession) {
    createVault();
    startApp();
    ASSERT_TRUE(settlesOn(RoutePaths::kUnlock));
    // A first start gives no lock reason and has the second field true; the same field is false
    // after Lock now, further down.
    EXPECT_EQ(container.read(lockProvider)->state(),
              VaultLockState(VaultLocked{std::nullopt, true}));
    // Cover and screen protection follow the vault: off on the lock screen, on once the vault
    // shows, off again after locking.
    EXPECT_FALSE(app->privacyScreen()->coverEnabled());
    EXPECT_FALSE(app->screenProtection().enabled());
    // Readied while the lock screen waits: the vault screen's first frame does not load it.
    EXPECT_TRUE(MaterialIcons::prepared());

    unlock();
    ASSERT_TRUE(settlesOn(RoutePaths::kVault));
    ASSERT_TRUE(vaultScreen());
    EXPECT_TRUE(app->privacyScreen()->coverEnabled());
    EXPECT_TRUE(app->screenProtection().enabled());

    // Lock now: the keys go before the state changes, and no biometric offer follows.
    auto session = container.read(sessionProvider);
    // Keeps hold of the session state past the lock, so the test can see that it was destroyed and
    // not merely let go.
    auto held = session->state();
    // Starts as true, so a signal that never comes fails the test too. The slot samples the
    // session at the moment of the change: a session closed only afterwards would still read as
    // open.
    bool openWhenLocked = true;
    QObject::connect(container.read(lockProvider).get(), &Lock::changed,
                     [&] { openWhenLocked = session->isOpen(); });
    WidgetDriver::click(vaultScreen()->lockButton());
    EXPECT_FALSE(openWhenLocked);
    EXPECT_TRUE(held->isDestroyed());
    EXPECT_EQ(container.read(lockProvider)->state(),
              VaultLockState(VaultLocked{LockReasons::kLockNow, false}));
    ASSERT_TRUE(settlesOn(RoutePaths::kUnlock));
    EXPECT_FALSE(app->privacyScreen()->coverEnabled());
    EXPECT_FALSE(app->screenProtection().enabled());
}

TEST_F(OstrelAppTest, SetupLockAndUnlockThroughTheProgramsOwnServices) {
    startApp();
    ASSERT_TRUE(settlesOn(RoutePaths::kSetup));
    auto* setupScreen = qobject_cast<SetupScreen*>(app->router().currentPage());
    ASSERT_TRUE(setupScreen);
    ostrel::Setup& setup = setupScreen->setup();
    setup.chooseCreate();
    // The spaces around the name are there to be trimmed: the device identity is read back as
    // "Desk" below.
    runTask(setup.setMasterPassword(QStringLiteral("correct horse battery staple"),
                                    QStringLiteral(" Desk ")));
    ASSERT_EQ(setup.state().step, SetupStep::pin);  // no biometrics on this desktop
    runTask(setup.setPin(QStringLiteral("2468")));
    ASSERT_EQ(setup.state().step, SetupStep::removalPassword);
    // The removal password goes into the account membership.
    runTask(setup.submitRemovalPassword(QStringLiteral("guard")));

    ASSERT_TRUE(settlesOn(RoutePaths::kVault));
    auto membership = runTask(container.future(membershipServiceProvider));
    EXPECT_TRUE(membership->hasRemovalPassword());
    EXPECT_TRUE(runTask(membership->verifyRemovalPassword("guard")));
    EXPECT_FALSE(runTask(membership->verifyRemovalPassword("other")));
    EXPECT_TRUE(container.read(settingsProvider)->valueOrDefaults().hasPin);
    EXPECT_EQ(runTask(container.future(deviceIdentityProvider))->displayName, "Desk");

    WidgetDriver::click(vaultScreen()->lockButton());
    ASSERT_TRUE(settlesOn(RoutePaths::kUnlock));
    auto* unlockScreen = qobject_cast<UnlockScreen*>(app->router().currentPage());
    ASSERT_TRUE(unlockScreen);
    // The PIN goes in through submitPassword. 1357 is not the one set above and must leave the
    // vault locked; 2468 must open it.
    runTask(unlockScreen->unlock().submitPassword(QStringLiteral("1357")));
    // Only the kind of state is compared, so the reason a failed try leaves behind does not matter
    // here.
    EXPECT_TRUE(std::holds_alternative<VaultLocked>(container.read(lockProvider)->state()));
    runTask(unlockScreen->unlock().submitPassword(QStringLiteral("2468")));
    ASSERT_TRUE(settlesOn(RoutePaths::kVault));
    EXPECT_TRUE(container.read(sessionProvider)->isOpen());
}

TEST_F(OstrelAppTest, ThemeModeAccentAndHapticsFollowThePreferences) {
    startApp();
    EXPECT_FALSE(app->isDark());  // the system's choice, light here
    auto settings = container.read(settingsProvider);
    struct Step {
        std::string mode;
        bool dark;
    };
    // Modes match by exact case. "Dark" comes straight after "dark", so the expected false shows
    // that an unknown mode neither counts as dark nor keeps the previous look.
    for (const Step& step : {Step{"dark", true}, Step{"Dark", false}, Step{"light", false},
                             Step{"system", false}, Step{"dark", true}}) {
        SCOPED_TRACE(step.mode);
        runTask(settings->setThemeMode(step.mode));
        EXPECT_EQ(app->isDark(), step.dark);
        EXPECT_EQ(OstrelTheme::current().dark, step.dark);
    }
    runTask(settings->setAccent("#1E88E5"));
    EXPECT_EQ(OstrelTheme::current().colors.accentRaw, QColor(QStringLiteral("#1E88E5")));

    runTask(settings->setHapticsEnabled(false));
    EXPECT_FALSE(Haptics::enabled);
    // Ends on true because the flag is static and outlasts this test's window.
    runTask(settings->setHapticsEnabled(true));
    EXPECT_TRUE(Haptics::enabled);
}

// An unlocked window left alone wakes the program only for what changes on screen: the
// backdrop's drifting glows and the lock countdown's seconds. Every frame of the backdrop
// repaints the whole window, so its clock sets what an idle window costs.
TEST_F(OstrelAppTest, TheIdleUnlockedWindowRunsNoTimerFasterThanFourTimesASecond) {
    ASSERT_TRUE(openVault());
    // The backdrop has to be moving, or its clock would not be among the timers measured; hence
    // motion is allowed and the animation waited for.
    DesktopAppearance::instance().overrideReducedMotion(false);
    auto* backdrop = app->findChild<OstrelBackdrop*>();
    ASSERT_NE(backdrop, nullptr);
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return backdrop->isAnimating(); }));
    WidgetDriver::pump();

    // Four times a second is 1000 / 4 = 250 ms. A timer at exactly 250 passes, one at 249 is
    // reported.
    constexpr int kFastestMs = 250;
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    QStringList fast;
    QList<QObject*> objects = app->findChildren<QObject*>();
    // findChildren leaves out the object it is called on, and the window may run timers itself.
    objects.append(app.get());
    for (QObject* object : objects) {
        const auto* timer = qobject_cast<QTimer*>(object);
        // A single-shot timer fires once and is no steady cost, however short its interval.
        if (timer != nullptr && timer->isSingleShot()) continue;
        // Asking the dispatcher about every object, not just each QTimer, also finds timers begun
        // with startTimer.
        for (const QAbstractEventDispatcher::TimerInfo& info : dispatcher->registeredTimers(object)) {
            if (info.interval >= kFastestMs) continue;
            // A QTimer's own class name would not tell whose it is, so its parent is named when it
            // has one.
            const QObject* owner = timer != nullptr && timer->parent() != nullptr ? timer->parent() : object;
            fast << QStringLiteral("%1 %2 every %3 ms")
                        .arg(QString::fromLatin1(owner->metaObject()->className()), owner->objectName())
                        .arg(info.interval);
        }
    }
    EXPECT_TRUE(fast.isEmpty()) << fast.join(QStringLiteral("; ")).toStdString();
}

TEST_F(OstrelAppTest, ADataFolderThatCannotBeOpenedSaysSoAtOnce) {
    // A file where the program's folder belongs: nothing can be created or opened there.
    const std::filesystem::path folder = applicationSupportDirectory();
    // The parent folder must exist, or the blocking file could not be created in it.
    std::filesystem::create_directories(folder);
    QFile blocker(QString::fromStdString((folder / "ostrel").string()));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    startApp();
    auto* failure = app->findChild<QLabel*>(QStringLiteral("handOffFailure"));
    ASSERT_TRUE(failure);
    // No click: the reason shows by itself, where it can be seen, and stays readable.
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return failure->isVisible(); }, test::kGenerousCeiling));
    EXPECT_TRUE(failure->text().startsWith(QStringLiteral("Ostrel cannot open its vault.")));
    EXPECT_TRUE(app->rect().contains(failure->geometry()));
    test::lookAt(*app, QStringLiteral("shell_cannot_open"), {.backdrop = false});
    // Whether a vault exists could not be found out, so the lock stays at its starting state;
    // VaultNeedsSetup would claim there is none.
    EXPECT_EQ(container.read(lockProvider)->state(), VaultLockState(VaultStarting{}));
}

// Counts the application palette changes one widget is told of: one per theme applied.
class ThemeChanges : public QObject {
public:
    int count = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::ApplicationPaletteChange) ++count;
        // The base class returns false, so the event is only counted and still reaches the window.
        return QObject::eventFilter(watched, event);
    }
};

TEST_F(OstrelAppTest, AThemeSwitchAtRunTimeRestylesOnceAndFadesOver) {
    DesktopAppearance::instance().overrideReducedMotion(false);
    ASSERT_TRUE(openVault());
    ThemeChanges changes;
    app->installEventFilter(&changes);
    auto settings = container.read(settingsProvider);

    // The window starts light, so going dark first makes both passes real changes.
    for (const bool dark : {true, false}) {
        SCOPED_TRACE(dark);
        changes.count = 0;
        runTask(settings->setThemeMode(dark ? "dark" : "light"));
        // The fade is looked up as soon as the setting is stored, so it must already be there. The
        // QPointer turns null when the fade is deleted, which is how its end is noticed.
        QPointer<QWidget> fade = app->findChild<QWidget*>(QStringLiteral("themeCrossfade"));
        ASSERT_TRUE(fade);  // the change is animated
        ASSERT_TRUE(WidgetDriver::waitUntil([&] { return !fade; }, test::kGenerousCeiling));
        EXPECT_EQ(changes.count, 1);  // the whole window restyled once, not on every frame
        EXPECT_EQ(OstrelTheme::current().dark, dark);
        // Measures the pixels, since the current theme could change without the window being
        // repainted. A middling 0.5 fails in both directions.
        const double lightness = test::meanLightness(app->grab().toImage());
        EXPECT_TRUE(dark ? lightness < 0.35 : lightness > 0.65) << lightness;
    }
}

TEST_F(OstrelAppTest, SigtermEndsTheLoopNormallyAndLocksOnExit) {
    ASSERT_TRUE(openVault());
    auto held = container.read(sessionProvider)->state();

    // Must come before the signal is raised: by default SIGTERM would end the test process itself.
    quitOnTerminationRequests();
    // Delayed so that the signal arrives while exec() is running and there is a loop to end.
    QTimer::singleShot(50, [] { ::raise(SIGTERM); });
    EXPECT_EQ(QApplication::exec(), 0);
    // Closing the windows on the way out queued one more quit for a loop that no longer
    // runs; it must not end the event loops of the tests that follow.
    QCoreApplication::removePostedEvents(qApp, QEvent::Quit);

    EXPECT_TRUE(held->isDestroyed());
    // Leaving by exit keeps the second field true, unlike Lock now.
    EXPECT_EQ(container.read(lockProvider)->state(),
              VaultLockState(VaultLocked{LockReasons::kExit, true}));
}

#ifdef OSTREL_PROGRAM
TEST_F(OstrelAppTest, TheProgramStartsPrintsNothingAndEndsCleanlyOnSigterm) {
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Points the child at the test's own data folder, away from any real vault of the person
    // running it.
    environment.insert(QStringLiteral("XDG_DATA_HOME"),
                       QString::fromStdString(appData.dataHome().string()));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(OSTREL_PROGRAM), {});
    ASSERT_TRUE(program.waitForStarted());
    // Started once the splash's vault check has opened the database.
    const auto database = appData.dataHome() / "Ostrel" / "ostrel" / "vault.db";
    EXPECT_TRUE(WidgetDriver::waitUntil([&] { return std::filesystem::exists(database); },
                                        std::chrono::seconds(10)));

    // A program that already ended has no id: kill(0) would end this test's whole group.
    const qint64 pid = program.processId();
    ASSERT_GT(pid, 0) << program.readAllStandardError().toStdString();
    ::kill(static_cast<pid_t>(pid), SIGTERM);
    ASSERT_TRUE(program.waitForFinished(10000));
    // A process killed by the signal itself would report CrashExit; NormalExit shows that the
    // program handled it and left its loop.
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    // Read after the program has ended, so messages printed during shutdown count as well.
    EXPECT_EQ(program.readAllStandardError(), QByteArray());
    EXPECT_EQ(program.readAllStandardOutput(), QByteArray());
}
#endif

}  // namespace ostrel::app_test
