/*
 * Checks when an unlocked vault locks itself and when its background services run, on a clock the
 * test moves by hand. A test starts a guard around a screen, then passes time, sends input or
 * changes the app's lifecycle state, and reads the guard's deadline, the lock's state and the
 * journal, where service starts and stops appear in order. Advancing the timers fires those that
 * fall due; letting them sleep moves the clock while they stand still, as on a suspended machine.
 * Settings are stored and the session opened before the guard is built.
 */
#include "application/shell/lifecycle/auto_lock.h"

#include "application/app/screens/screen_factories.h"
#include "application/shell/settings/settings.h"
#include "application/shell/lifecycle/lock_deadline.h"
#include "tests/application/shell/lifecycle/lifecycle_fixture.h"
#include "tests/support/qt/run_task.h"

#include <gmock/gmock.h>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTest>
#include <QWheelEvent>

#include <functional>

namespace ostrel::auto_lock_test {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class AutoLockTest : public test::LifecycleFixture {
public:
    // An unlocked vault behind a guard with the given preferences.
    void startGuard(const AppSettings& settings = {}) {
        // The order matters: the guard's first deadline already follows the stored time-out, and
        // without an open session it would neither lock nor restart its timer.
        storeSettings(settings);
        openSession();
        screen = new QLineEdit;
        guard = std::make_unique<AutoLock>(autoLockInputs(container), screen);
        guard->resize(400, 300);
        // The services start one per turn of the loop; pumping brings up the four of them, so a
        // test begins with their starts in the journal.
        pump();
    }

    bool isLocked() const { return std::holds_alternative<VaultLocked>(lock->state()); }
    // Throws if the vault is not locked, so callers assert isLocked first.
    VaultLocked lockedState() const { return std::get<VaultLocked>(lock->state()); }
    std::int64_t nowMs() const { return clock.nowMs(); }

    // Handed to the guard on construction; the tests use it only while that guard lives.
    QLineEdit* screen = nullptr;
    std::unique_ptr<AutoLock> guard;
};

TEST_F(AutoLockTest, IdleExpiryClosesTheSessionBeforeLocking) {
    startGuard(AppSettings{}.copyWith({.autoLock = AutoLockTimeout::oneMinute}));
    const std::int64_t started = nowMs();
    EXPECT_EQ(guard->deadlineMs(), started + 60'000);
    ASSERT_TRUE(container.read(lockDeadlineProvider)->state());
    EXPECT_EQ(container.read(lockDeadlineProvider)->state()->toMSecsSinceEpoch(), started + 60'000);
    EXPECT_THAT(journal,
                ElementsAre("ble.start", "sharing.goOnline", "autoSync.start", "beacon.start"));

    // Holds on to the session's state beyond the closing, so that it can still be asked below
    // whether it was destroyed.
    auto held = session->state();
    // Starts as true so that the test also fails if the lock never reports a change.
    bool sessionOpenWhenLocked = true;
    QObject::connect(lock.get(), &Lock::changed,
                     [&] { sessionOpenWhenLocked = session->isOpen(); });

    // 59 s and then 1 s add up to exactly the 60 000 ms of the time-out: the lock comes at the
    // deadline, not a tick later.
    timers.advance(59s);
    EXPECT_FALSE(isLocked());
    timers.advance(1s);
    ASSERT_TRUE(isLocked());
    EXPECT_FALSE(sessionOpenWhenLocked);
    EXPECT_TRUE(held->isDestroyed());
    EXPECT_EQ(lockedState().reason, LockReasons::kInactivity);
    // A lock for inactivity does not offer biometrics, unlike the locks for background and exit
    // further down.
    EXPECT_FALSE(lockedState().offerBiometrics);

    // The lock ends the guard: its services stop and nothing is armed any more.
    EXPECT_THAT(std::vector(journal.end() - 4, journal.end()),
                ElementsAre("sharing.goOffline", "autoSync.stop", "beacon.stop", "ble.stop"));
    EXPECT_EQ(timers.activeCount(), 0);
}

TEST_F(AutoLockTest, WhatCountsAsActivity) {
    struct Case {
        const char* name;
        std::function<void(AutoLockTest&)> act;
        bool counts;
    };
    auto press = [](AutoLockTest& t) {
        QTest::mousePress(t.guard.get(), Qt::LeftButton, {}, QPoint(5, 5));
    };
    // A move counts by the buttons held during it, the fifth argument: the left button here, none
    // in the hover case. The fourth, the button that caused the event, is empty for a move either
    // way.
    auto drag = [](AutoLockTest& t) {
        QMouseEvent move(QEvent::MouseMove, QPointF(9, 9), QPointF(9, 9), Qt::NoButton,
                         Qt::LeftButton, {});
        QCoreApplication::sendEvent(t.screen, &move);
    };
    auto hover = [](AutoLockTest& t) {
        QMouseEvent move(QEvent::MouseMove, QPointF(9, 9), QPointF(9, 9), Qt::NoButton,
                         Qt::NoButton, {});
        QCoreApplication::sendEvent(t.screen, &move);
    };
    auto release = [](AutoLockTest& t) {
        QMouseEvent up(QEvent::MouseButtonRelease, QPointF(9, 9), QPointF(9, 9), Qt::LeftButton,
                       Qt::NoButton, {});
        QCoreApplication::sendEvent(t.screen, &up);
    };
    auto wheel = [](AutoLockTest& t) {
        QWheelEvent event(QPointF(5, 5), QPointF(5, 5), {}, QPoint(0, 120), Qt::NoButton, {},
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(t.screen, &event);
    };
    auto keyInside = [](AutoLockTest& t) { QTest::keyClick(t.screen, Qt::Key_A); };
    // Keys count by where they go: this field is outside the vault screen, so typing in it must
    // not put off the lock. A press on another window does count.
    auto keyOutside = [](AutoLockTest&) {
        QLineEdit elsewhere;
        QTest::keyClick(&elsewhere, Qt::Key_A);
    };
    auto pressOnADialog = [](AutoLockTest&) {
        QWidget dialog;
        QTest::mouseClick(&dialog, Qt::LeftButton);
    };
    const std::vector<Case> cases{
        {"press", press, true},
        {"press on another window", pressOnADialog, true},
        {"wheel", wheel, true},
        {"drag move", drag, true},
        {"hover move", hover, false},
        {"release", release, false},
        {"key with focus in the vault screen", keyInside, true},
        {"key elsewhere", keyOutside, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startGuard(AppSettings{}.copyWith({.autoLock = AutoLockTimeout::fiveMinutes}));
        const auto before = guard->deadlineMs();
        // Makes a counted act visible: the deadline moves from start + 300 000 ms to start + 310
        // 000 ms, while an ignored one leaves it alone. Ten seconds is also beyond the two seconds
        // in which a drag would be ignored.
        timers.advance(10s);
        c.act(*this);
        EXPECT_EQ(guard->deadlineMs(), c.counts ? nowMs() + 300'000 : *before);
        // Ends this guard before the next row: startGuard builds the new one before it lets go of
        // the old, and two would then live side by side.
        guard.reset();
    }
}

TEST_F(AutoLockTest, ADragCountsAtMostOnceEveryTwoSeconds) {
    startGuard();
    const auto move = [this] {
        QMouseEvent event(QEvent::MouseMove, QPointF(9, 9), QPointF(9, 9), Qt::NoButton,
                          Qt::LeftButton, {});
        QCoreApplication::sendEvent(screen, &event);
        return *guard->deadlineMs();
    };
    // Counted from the guard's start, the moves come at 1500, 2500, 4500 and 4501 ms. The first is
    // too early, the second counts, the third is exactly 2000 ms after it and does not, the fourth
    // is 2001 ms after it and does.
    const std::int64_t initial = *guard->deadlineMs();
    timers.advance(1500ms);
    EXPECT_EQ(move(), initial);  // the first 2 s after the guard started do not count
    timers.advance(1000ms);
    const std::int64_t counted = move();
    EXPECT_EQ(counted, nowMs() + 300'000);
    timers.advance(2000ms);
    EXPECT_EQ(move(), counted);  // exactly 2 s is not more than 2 s
    timers.advance(1ms);
    EXPECT_EQ(move(), nowMs() + 300'000);
}

// Each service binds sockets or reads stored keys: one per turn of the loop, so that the
// vault screen's first frames come between them. A lock between two turns starts no more.
TEST_F(AutoLockTest, TheServicesStartOnePerTurnAndNoneAfterALock) {
    // Sends the posted events a single time, which brings one more start; pump, as startGuard uses
    // it, would run through the four at once.
    const auto turn = [] { QCoreApplication::sendPostedEvents(); };
    storeSettings(AppSettings{}.copyWith({.autoLock = AutoLockTimeout::oneMinute}));
    openSession();
    // Built here rather than by startGuard, whose pump would have started the services before the
    // first check.
    guard = std::make_unique<AutoLock>(autoLockInputs(container), new QLineEdit);
    EXPECT_THAT(journal, IsEmpty());  // not in the turn that shows the vault screen
    const std::vector<std::string> order{"ble.start", "sharing.goOnline", "autoSync.start", "beacon.start"};
    for (std::size_t started = 1; started <= order.size(); ++started) {
        turn();
        // After n turns the journal must equal the first n names, so a turn that starts two
        // services, or none, fails.
        EXPECT_EQ(journal, std::vector(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(started)));
    }

    // Back in front after the services stopped: they start again one per turn, and the
    // lock two turns in stops them before the rest start.
    lifecycle->setState(AppLifecycleState::hidden);
    timers.advance(AutoLock::kBackgroundStop);
    journal.clear();
    lifecycle->setState(AppLifecycleState::resumed);
    // On a return the first service starts within the state change itself, with no turn in
    // between; the others follow one per turn.
    EXPECT_THAT(journal, ElementsAre("ble.start"));
    turn();
    EXPECT_THAT(journal, ElementsAre("ble.start", "sharing.goOnline"));
    // Closed before locking, the same order the guard keeps when it locks by itself.
    session->close();
    lock->lock(false, std::nullopt);
    pump();
    // Four stops follow two starts: a stop goes to services that had not started again yet, while
    // their pending starts are dropped.
    EXPECT_THAT(journal, ElementsAre("ble.start", "sharing.goOnline", "sharing.goOffline", "autoSync.stop",
                                     "beacon.stop", "ble.stop"));
}

TEST_F(AutoLockTest, HiddenForThreeSecondsKeepsTheServicesRunning) {
    startGuard(AppSettings{}.copyWith({.autoLock = AutoLockTimeout::oneMinute}));
    journal.clear();
    lifecycle->setState(AppLifecycleState::hidden);
    lifecycle->setState(AppLifecycleState::paused);
    // Half of the six seconds after which a hidden app stops its services.
    timers.advance(3s);
    lifecycle->setState(AppLifecycleState::resumed);
    pump();

    EXPECT_FALSE(isLocked());
    // Coming back counts as activity: the full minute runs from the return, not from the moment of
    // hiding.
    EXPECT_EQ(guard->deadlineMs(), nowMs() + 60'000);
    timers.advance(10s);  // the background stop was cancelled
    // The services were not stopped, yet the return calls their starts again, so starting a
    // service that already runs has to be harmless. A return also wakes autoSync, which the first
    // start does not.
    EXPECT_THAT(journal, ElementsAre("ble.start", "sharing.goOnline", "autoSync.start",
                                     "autoSync.wake", "beacon.start"));
}

TEST_F(AutoLockTest, HiddenForTenSecondsStopsTheServicesAndStartsThemOnReturn) {
    startGuard(AppSettings{}.copyWith({.autoLock = AutoLockTimeout::oneMinute}));
    QTest::mouseClick(guard.get(), Qt::LeftButton);
    journal.clear();
    lifecycle->setState(AppLifecycleState::hidden);
    // 5999 ms and then 1 ms mark the limit: nothing stops before the full 6000 ms.
    timers.advance(5999ms);
    EXPECT_THAT(journal, IsEmpty());
    timers.advance(1ms);
    // BLE is the first to start and the last to stop; the other three stop in the order they
    // started.
    EXPECT_THAT(journal,
                ElementsAre("sharing.goOffline", "autoSync.stop", "beacon.stop", "ble.stop"));

    journal.clear();
    // Makes ten seconds hidden in all, well within the one-minute time-out, so the return restarts
    // the services instead of locking.
    timers.advance(4s);
    lifecycle->setState(AppLifecycleState::resumed);
    pump();
    EXPECT_FALSE(isLocked());
    EXPECT_TRUE(session->isOpen());
    EXPECT_THAT(journal, ElementsAre("ble.start", "sharing.goOnline", "autoSync.start",
                                     "autoSync.wake", "beacon.start"));
}

TEST_F(AutoLockTest, HiddenPastTheTimeOutLocksAfterInactivity) {
    struct Case {
        const char* name;
        // How the time-out passes while hidden.
        std::function<void(AutoLockTest&)> away;
    };
    const std::vector<Case> cases{
        // The idle timer runs on while hidden and fires.
        {"timer fires while hidden", [](AutoLockTest& t) { t.timers.advance(61s); }},
        // The machine slept: the timer stood still, the return itself locks.
        {"machine slept",
         [](AutoLockTest& t) {
             // Two minutes pass on the clock without the one-minute timer firing, so the return
             // has to compare the clock with the deadline itself.
             t.timers.sleep(2min);
             t.lifecycle->setState(AppLifecycleState::resumed);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startGuard(AppSettings{}.copyWith({.autoLock = AutoLockTimeout::oneMinute}));
        lifecycle->setState(AppLifecycleState::hidden);
        // Drops the starts made by startGuard, so that the count below sees just what happens
        // while away and on return.
        journal.clear();
        c.away(*this);
        ASSERT_TRUE(isLocked());
        EXPECT_FALSE(session->isOpen());
        EXPECT_EQ(lockedState().reason, LockReasons::kInactivity);
        EXPECT_FALSE(lockedState().offerBiometrics);
        // Nothing started again.
        EXPECT_EQ(std::count(journal.begin(), journal.end(), "ble.start"), 0);
        // The guard goes first, so that it does not react to the return, which only brings the
        // lifecycle back to the front for the next row.
        guard.reset();
        lifecycle->setState(AppLifecycleState::resumed);
    }
}

TEST_F(AutoLockTest, AMissedDeadlineLocksOnWakeOrOnTheNextTouch) {
    const std::vector<std::pair<const char*, std::function<void(AutoLockTest&)>>> cases{
        {"wake", [](AutoLockTest& t) { t.lifecycle->notifyWake(); }},
        {"touch", [](AutoLockTest& t) { QTest::mouseClick(t.guard.get(), Qt::LeftButton); }},
    };
    for (const auto& [name, after] : cases) {
        SCOPED_TRACE(name);
        startGuard(AppSettings{}.copyWith({.autoLock = AutoLockTimeout::thirtySeconds}));
        timers.sleep(45s);
        EXPECT_FALSE(isLocked());  // the frozen timer has not fired
        // The deadline passed 15 s ago. A touch now must lock the vault, not count as activity and
        // grant another 30 s.
        after(*this);
        ASSERT_TRUE(isLocked());
        EXPECT_EQ(lockedState().reason, LockReasons::kInactivity);
        guard.reset();
    }

    // A wake before the deadline re-aims the timer at what is left of it.
    startGuard(AppSettings{}.copyWith({.autoLock = AutoLockTimeout::thirtySeconds}));
    // 20 s asleep, then 9 s and 1 s awake, make up the 30 s. A timer left as it was would still
    // have its full 30 s to run after the wake, and would lock 20 s late.
    timers.sleep(20s);
    lifecycle->notifyWake();
    timers.advance(9s);
    EXPECT_FALSE(isLocked());
    timers.advance(1s);
    EXPECT_TRUE(isLocked());
}

TEST_F(AutoLockTest, LockReasonsOfBackgroundAndExit) {
    struct Case {
        const char* name;
        AppSettings settings;
        AppLifecycleState event;
        std::optional<QString> reason;
    };
    // An empty reason means the vault stays unlocked. Hidden and paused each lock on their own
    // when the preference is set, inactive does not even then, and detached locks whatever the
    // settings, even with the time-out at never.
    const std::vector<Case> cases{
        {"hidden with lock on background", AppSettings{}.copyWith({.lockOnBackground = true}),
         AppLifecycleState::hidden, LockReasons::kBackground},
        {"paused with lock on background", AppSettings{}.copyWith({.lockOnBackground = true}),
         AppLifecycleState::paused, LockReasons::kBackground},
        {"hidden without it", AppSettings{}, AppLifecycleState::hidden, std::nullopt},
        {"inactive", AppSettings{}.copyWith({.lockOnBackground = true}),
         AppLifecycleState::inactive, std::nullopt},
        {"detached", AppSettings{}, AppLifecycleState::detached, LockReasons::kExit},
        {"detached with never", AppSettings{}.copyWith({.autoLock = AutoLockTimeout::never}),
         AppLifecycleState::detached, LockReasons::kExit},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startGuard(c.settings);
        lifecycle->setState(c.event);
        if (c.reason) {
            ASSERT_TRUE(isLocked());
            EXPECT_FALSE(session->isOpen());
            EXPECT_EQ(lockedState().reason, c.reason);
            // Leaving the app, unlike inactivity, lets the next unlock offer biometrics.
            EXPECT_TRUE(lockedState().offerBiometrics);
        } else {
            EXPECT_FALSE(isLocked());
        }
        guard.reset();
        lifecycle->setState(AppLifecycleState::resumed);
    }
}

TEST_F(AutoLockTest, NeverArmsNoTimerAndAReturnDoesNotLock) {
    startGuard(AppSettings{}.copyWith({.autoLock = AutoLockTimeout::never}));
    EXPECT_EQ(guard->deadlineMs(), std::nullopt);
    // The deadline published to the rest of the app is empty too, not a time far in the future.
    EXPECT_EQ(container.read(lockDeadlineProvider)->state(), std::nullopt);
    lifecycle->setState(AppLifecycleState::hidden);
    // A whole day hidden: with no deadline to compare against, the return finds nothing overdue.
    timers.advance(24h);
    lifecycle->setState(AppLifecycleState::resumed);
    EXPECT_FALSE(isLocked());
    EXPECT_TRUE(session->isOpen());
}

TEST_F(AutoLockTest, ChangingTheTimeOutRestartsTheIdleTimer) {
    startGuard(AppSettings{}.copyWith({.autoLock = AutoLockTimeout::fifteenMinutes}));
    timers.advance(1min);
    auto settings = container.read(settingsProvider);
    test::runTask(settings->setAutoLock(AutoLockTimeout::thirtySeconds));
    // The new time-out counts from the change. Counted from the last activity, a minute ago, 30 s
    // would already have run out and the vault would lock under the user's hands.
    EXPECT_EQ(guard->deadlineMs(), nowMs() + 30'000);
    // Another preference leaves the timer alone.
    timers.advance(10s);
    test::runTask(settings->setThemeMode("dark"));
    // 10 s of the 30 s are gone, so 20 s remain; a timer restarted by the theme change would show
    // 30 s again.
    EXPECT_EQ(guard->deadlineMs(), nowMs() + 20'000);
}

TEST_F(AutoLockTest, WithoutASessionNothingLocksOrRestarts) {
    startGuard(AppSettings{}.copyWith({.autoLock = AutoLockTimeout::thirtySeconds}));
    session->close();  // a confirmed scoped duress leaves the vault unlocked without a session
    const auto deadline = guard->deadlineMs();
    timers.advance(5s);
    QTest::mouseClick(guard.get(), Qt::LeftButton);
    // The click would normally move the deadline on by 5 s; without a session it stays where it
    // was.
    EXPECT_EQ(guard->deadlineMs(), deadline);
    // Goes past the 30 s deadline, so the idle timer's moment comes and goes; the detached state
    // after it would otherwise lock for exit. Neither does without a session.
    timers.advance(1min);
    lifecycle->setState(AppLifecycleState::detached);
    EXPECT_FALSE(isLocked());
}

}  // namespace ostrel::auto_lock_test
