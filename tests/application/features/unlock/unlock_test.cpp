/*
 * Checks the rules of unlocking without a screen: the lock-out after wrong guesses, the state the
 * screen would show, and the order of calls made for each kind of code. Most tests build a
 * controller over the fake services, run a submit to its end, and compare the log of calls, the
 * controller's state and the lock. Duress and decoy codes take two steps, a submit that leaves a
 * question pending and then an answer. The clock is moved by hand, and lock-outs are measured
 * against it.
 */
#include "application/features/unlock/controller/unlock.h"

#include "application/data/database/ostrel_database.h"
#include "application/data/repositories/settings_lockout_store.h"
#include "tests/application/features/unlock/fake_unlock_services.h"
#include "tests/support/qt/fake_clock.h"
#include "tests/support/qt/qt_app.h"
#include "tests/support/qt/run_task.h"
#include "tests/support/qt/widget_driver.h"
#include "tests/support/temp_dir.h"
#include "tests/support/qt/wait_until.h"

#include <gtest/gtest.h>

namespace ostrel::unlock_test {

using namespace std::chrono_literals;
using Code = test::FakeUnlockServices::Code;
using test::runTask;
using test::WidgetDriver;

// The first two failures cost nothing, the third 5 seconds, and the delay then grows to an hour at
// the eighth, where it stays.
TEST(UnlockLockoutTest, DelaysGrowWithConsecutiveFailuresAndAnySuccessResets) {
    test::FakeClock clock;
    GuessLockout policy(nullptr, clock.asFunction());
    const std::vector<std::chrono::milliseconds> expected{0s, 0s, 5s, 15s, 60s, 300s, 900s, 3600s, 3600s};
    // The clock stands still during the loop, so each failure is recorded while the previous delay
    // still runs. The remaining time equals the newest delay alone: after the fourth failure it is
    // 15 seconds, not 5 + 15.
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i + 1);
        EXPECT_EQ(policy.recordFailure(), expected[i].count());
        EXPECT_EQ(policy.remaining(), expected[i].count());
        EXPECT_EQ(policy.canAttempt(), expected[i] == 0s);
    }
    // 3599 of the 3600 seconds pass, which leaves 1000 ms. One more second reaches the end
    // exactly, and an attempt is allowed at that point.
    clock.advance(3599'000);
    EXPECT_EQ(policy.remaining(), 1'000);
    clock.advance(1000);
    EXPECT_TRUE(policy.canAttempt());
    policy.recordSuccess();
    EXPECT_EQ(policy.failures(), 0);
    // After a success the next failure counts as the first again and brings no delay.
    EXPECT_EQ(policy.recordFailure(), 0);
}

// The clock goes back a whole day during a 5 second lock-out. Simply subtracting the new time from
// the old end would leave 86,405,000 ms; the remaining time has to stay within the 5,000 ms that
// were set.
TEST(UnlockLockoutTest, AClockSetBackDoesNotStretchTheLockOut) {
    test::FakeClock clock;
    GuessLockout policy(nullptr, clock.asFunction());
    for (int i = 0; i < 3; ++i) policy.recordFailure();
    clock.advance(-86'400'000);
    EXPECT_EQ(policy.remaining(), 5'000);
}

// Seconds are rounded up before the unit is chosen: 59,200 ms becomes 60 seconds and so reads as 1
// minute, while 59,000 ms stays 59s. Minutes round up as well, so 61 seconds read as 2 minutes.
// Even 400 ms shows 1s, so the message does not reach zero while the lock-out still runs.
TEST(UnlockStateTest, LockOutMessageCountsSecondsThenWholeMinutesRoundedUp) {
    const std::vector<std::pair<std::chrono::milliseconds, std::optional<QString>>> table{
        {61'000ms, QStringLiteral("Try again in 2 minutes")},
        {60'000ms, QStringLiteral("Try again in 1 minute")},
        {59'200ms, QStringLiteral("Try again in 1 minute")},
        {59'000ms, QStringLiteral("Try again in 59s")},
        {1'000ms, QStringLiteral("Try again in 1s")},
        {400ms, QStringLiteral("Try again in 1s")},
        {0ms, std::nullopt},
    };
    for (const auto& [remaining, message] : table) {
        UnlockState state;
        state.lockoutRemaining = remaining;
        EXPECT_EQ(state.lockoutMessage(), message) << remaining.count();
    }
}

// Leaving the error out means keeping it, so removing one needs a flag of its own. The flag wins
// even over an error given in the same call.
TEST(UnlockStateTest, CopyWithKeepsWhatIsNotGivenAndClearErrorWins) {
    const UnlockState start = UnlockState{}.copyWith({.error = QStringLiteral("x"), .method = UnlockMethod::pin});
    EXPECT_EQ(start.copyWith({}).error, QStringLiteral("x"));
    EXPECT_FALSE(start.copyWith({.error = QStringLiteral("y"), .clearError = true}).error);
    EXPECT_EQ(start.copyWith({.busy = true}).method, UnlockMethod::pin);
}

// Sets up one code for each outcome the table knows; a text outside it is a wrong guess. Tests
// build their own controller, so they can change the services first.
class UnlockTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::qtApp();
        services->codes = {{"master", Code::success}, {"decoy", Code::decoy}, {"scoped", Code::scoped},
                           {"2468", Code::duress}};
        // Starts from a vault that exists and is locked, the state that tests of failed attempts
        // expect to find unchanged.
        services->lockHolder->resolved(true);
    }

    // Without a store the count of failures is not kept beyond this controller. The timeout is a
    // parameter so that one test can let an attempt run out quickly.
    std::unique_ptr<Unlock> makeUnlock(std::shared_ptr<LockoutStore> store = nullptr,
                                       std::chrono::milliseconds timeout = Unlock::kAttemptTimeout) {
        return std::make_unique<Unlock>(services, clock, std::move(store), timeout);
    }

    const VaultLockState& lockState() { return services->lockHolder->state(); }

    std::shared_ptr<test::FakeUnlockServices> services = std::make_shared<test::FakeUnlockServices>();
    test::FakeClock clock;
};

// The session is opened last. The question whether the device was revoked comes before the
// migration, so a revoked device does not get as far as having its vault changed or opened.
TEST_F(UnlockTest, TheRightCodeOpensTheSessionAndUnlocks) {
    auto unlock = makeUnlock();
    runTask(unlock->submitPassword(QStringLiteral("master")));
    EXPECT_EQ(services->calls, (std::vector<std::string>{"unlock master", "isDeviceRevoked", "migrateAndRefresh",
                                                         "openSession master"}));
    EXPECT_EQ(unlock->state(), UnlockState::openingState());
    EXPECT_EQ(lockState(), VaultLockState(VaultUnlocked{}));
}

TEST_F(UnlockTest, AWrongCodeCountsAFailureAndTheThirdLocksOut) {
    auto unlock = makeUnlock();
    for (int i = 1; i <= 3; ++i) {
        runTask(unlock->submitPassword(QStringLiteral("wrong")));
        EXPECT_EQ(unlock->state().error, UnlockTexts::kIncorrect);
        EXPECT_FALSE(unlock->state().busy);
        // Wrong passwords use up biometrics too: the third failure in a row sets this flag
        // whichever method failed.
        EXPECT_EQ(unlock->state().biometricsExhausted, i > 2);
    }
    EXPECT_EQ(unlock->state().lockoutRemaining, 5s);
    EXPECT_EQ(unlock->state().lockoutMessage(), QStringLiteral("Try again in 5s"));

    // Locked out: no call reaches the vault, and the countdown follows the clock.
    runTask(unlock->submitPassword(QStringLiteral("master")));
    // Even the right password is turned away here. The count stays at the three wrong guesses,
    // which shows that the refusal comes before the vault is asked.
    EXPECT_EQ(services->unlockCalls, 3);
    clock.advance(2'000);
    // The state is refreshed from the event loop and not by moving the clock, so the test has to
    // wait for it. Of 5 seconds 2 have passed, which leaves 3.
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return unlock->state().lockoutRemaining == 3s; }, test::kGenerousCeiling));
    clock.advance(3'000);
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return !unlock->state().lockedOut(); }, test::kGenerousCeiling));

    runTask(unlock->submitPassword(QStringLiteral("master")));
    EXPECT_EQ(unlock->policy().failures(), 0);
    EXPECT_EQ(lockState(), VaultLockState(VaultUnlocked{}));
}

// Three failures lock for 5 seconds, and a fourth made after those locks for 15. The restart comes
// 10 seconds into that, so the new controller must begin with 5 seconds left and with four
// failures counted.
TEST_F(UnlockTest, TheLockOutSurvivesARestartOfTheProgram) {
    test::TempDir dir;
    {
        auto db = OstrelDatabase::open(dir.path());
        auto unlock = makeUnlock(std::make_shared<SettingsLockoutStore>(VaultDao(*db)));
        for (int i = 0; i < 3; ++i) runTask(unlock->submitPassword(QStringLiteral("wrong")));
        clock.advance(5'000);
        runTask(unlock->submitPassword(QStringLiteral("wrong")));
        EXPECT_EQ(unlock->state().lockoutRemaining, 15s);
        // Closes the file before it is opened again, so what the second controller knows has to
        // come from disk.
        db->close();
    }
    clock.advance(10'000);
    auto db = OstrelDatabase::open(dir.path());
    auto unlock = makeUnlock(std::make_shared<SettingsLockoutStore>(VaultDao(*db)));
    EXPECT_EQ(unlock->state().lockoutRemaining, 5s);
    runTask(unlock->submitPassword(QStringLiteral("master")));
    // Still the four attempts from before the restart: the right password was refused without
    // reaching the vault.
    EXPECT_EQ(services->unlockCalls, 4);

    clock.advance(5'000);
    runTask(unlock->submitPassword(QStringLiteral("wrong")));
    EXPECT_EQ(unlock->state().lockoutRemaining, 60s);  // the fifth failure in a row
    clock.advance(60'000);
    runTask(unlock->submitPassword(QStringLiteral("master")));
    // A success also empties the stored record. Otherwise the next start would go on counting from
    // the old failures.
    EXPECT_EQ(SettingsLockoutStore(VaultDao(*db)).load(), LockoutRecord{});
}

// The screen reads the shared count at every attempt: wrong guesses that a code check
// counted in the same rows after the screen opened lock it out at once, and its own next
// failure counts on from them rather than writing over them.
TEST_F(UnlockTest, FailuresCountedElsewhereWhileTheScreenIsOpenLockItOut) {
    test::TempDir dir;
    auto db = OstrelDatabase::open(dir.path());
    VaultDao dao(*db);
    auto unlock = makeUnlock(std::make_shared<SettingsLockoutStore>(dao));
    // A second counter over the same rows stands in for the code check. It shares nothing with the
    // controller but the database and the clock.
    GuessLockout codeChecks(dao, clock.asFunction());
    for (int i = 0; i < 3; ++i) codeChecks.recordFailure();

    runTask(unlock->submitPassword(QStringLiteral("master")));
    EXPECT_EQ(services->unlockCalls, 0);
    EXPECT_EQ(unlock->state().lockoutRemaining, 5s);

    clock.advance(5'000);
    runTask(unlock->submitPassword(QStringLiteral("wrong")));
    // The fourth failure was counted by the screen, yet the other counter reports it, so both read
    // the stored value. Had the screen counted from its own start, this would be 1 and there would
    // be no delay.
    EXPECT_EQ(codeChecks.failures(), 4);
    EXPECT_EQ(unlock->state().lockoutRemaining, 15s);
}

TEST_F(UnlockTest, ADecoyCodeWaitsForTheAnswer) {
    for (const bool open : {true, false}) {
        SCOPED_TRACE(open);
        // The first round ends with the vault unlocked, so the log, the lock and the controller
        // all start afresh for the second.
        services->calls.clear();
        services->lockHolder->resolved(true);
        auto unlock = makeUnlock();
        runTask(unlock->submitPassword(QStringLiteral("decoy")));
        EXPECT_TRUE(unlock->state().duressPending);
        // The flow stops right after the vault's answer. The revocation check and the opening wait
        // until the user has answered.
        EXPECT_EQ(services->calls.back(), "unlock decoy");
        if (open) {
            runTask(unlock->confirmDuress());
            EXPECT_EQ(services->calls.back(), "openSession decoy");
            EXPECT_EQ(lockState(), VaultLockState(VaultUnlocked{}));
        } else {
            unlock->dismissDuress();
            EXPECT_FALSE(unlock->state().duressPending);
            // Dismissing adds no call to the log, so the decoy session was neither opened nor used
            // for anything else.
            EXPECT_EQ(services->calls.back(), "unlock decoy");
            EXPECT_TRUE(std::holds_alternative<VaultLocked>(lockState()));
        }
    }
}

// The session from this code serves only to name what is deleted and is not passed to openSession.
// The lock and the screen still change as after an ordinary unlock, so nothing on the surface
// tells the two apart.
TEST_F(UnlockTest, AScopedDuressCodeDeletesWhatItReachesAndOpensNothing) {
    auto unlock = makeUnlock();
    runTask(unlock->submitPassword(QStringLiteral("scoped")));
    runTask(unlock->confirmDuress());
    EXPECT_EQ(services->calls, (std::vector<std::string>{"unlock scoped", "scopedDelete scoped"}));
    EXPECT_EQ(lockState(), VaultLockState(VaultUnlocked{}));
    EXPECT_TRUE(unlock->state().opening);
}

// An exception from the deletion must not leave the controller busy or the question open, since
// either would keep the user from trying again. The lock stays closed.
TEST_F(UnlockTest, AFailingDuressConfirmationShowsAnError) {
    services->scopedDeleteFails = true;
    auto unlock = makeUnlock();
    runTask(unlock->submitPassword(QStringLiteral("scoped")));
    runTask(unlock->confirmDuress());
    EXPECT_EQ(unlock->state().error, UnlockTexts::kCouldNotOpen);
    EXPECT_FALSE(unlock->state().duressPending);
    EXPECT_FALSE(unlock->state().busy);
    EXPECT_TRUE(std::holds_alternative<VaultLocked>(lockState()));
}

TEST_F(UnlockTest, AFullDuressCodeWipesAndOpensANewDecoyVaultUnderTheTypedCode) {
    services->biometric.stored = Bytes(32, 7);
    auto unlock = makeUnlock();
    runTask(unlock->submitPassword(QStringLiteral("2468")));
    EXPECT_TRUE(unlock->state().duressPending);
    runTask(unlock->confirmDuress());
    // The order matters as much as the calls. Seeding needs the session of the vault just created,
    // and that session is opened only after the decoy content is in, so an empty vault is not
    // shown.
    EXPECT_EQ(services->calls,
              (std::vector<std::string>{"unlock 2468", "wipeVault", "destroyHardwareSecret", "createVault 2468",
                                        "seedDecoyVault new master", "openSession new master"}));
    // The biometric key is a fake of its own and does not write to the log, so its removal is
    // counted separately.
    EXPECT_EQ(services->biometric.forgotten, 1);
    EXPECT_EQ(lockState(), VaultLockState(VaultUnlocked{}));
}

// The released key has no text, so there is no typed code to protect the new vault with. It gets
// the random password instead, which the fake makes of 32 letters r.
TEST_F(UnlockTest, ADuressOutcomeThroughBiometricsGetsARandomPassword) {
    services->codes = {{"<raw key>", Code::duress}};
    services->biometric.stored = Bytes(32, 7);
    services->biometric.releases = true;
    auto unlock = makeUnlock();
    runTask(unlock->submitBiometric());
    runTask(unlock->confirmDuress());
    EXPECT_EQ(services->createdWith, std::string(32, 'r'));
}

// Revocation is noticed only after a right code, and then the session is not opened. The lock ends
// as removed and not as needing setup, so the user learns why the vault is gone.
TEST_F(UnlockTest, ARevokedDeviceIsErasedAndShownAsRemoved) {
    services->revoked = true;
    auto unlock = makeUnlock();
    runTask(unlock->submitPassword(QStringLiteral("master")));
    EXPECT_EQ(services->calls, (std::vector<std::string>{"unlock master", "isDeviceRevoked", "destroyVaultData",
                                                         "closeSession"}));
    EXPECT_EQ(lockState(), VaultLockState(VaultRemoved{}));
}

// If the erase reports failure the data may still be there, so the lock must not say removed. The
// user gets an error instead, and the vault stays locked.
TEST_F(UnlockTest, ARevokedDeviceThatCannotBeErasedSaysSoInsteadOfClaimingRemoval) {
    services->revoked = true;
    services->eraseSucceeds = false;
    auto unlock = makeUnlock();
    runTask(unlock->submitPassword(QStringLiteral("master")));
    EXPECT_EQ(unlock->state().error, UnlockTexts::kRemovedEraseFailed);
    EXPECT_FALSE(unlock->state().busy);
    EXPECT_TRUE(std::holds_alternative<VaultLocked>(lockState()));
    EXPECT_TRUE(services->opened.empty());
}

// Damage in the vault's file is said as damage, in the program's own words, and is never
// counted as a guess.
TEST_F(UnlockTest, ErrorsCountNoFailureAndRebuildTheDeviceSecret) {
    // Each row switches on one kind of error. Unused fields are written back as empty too, so a
    // row does not inherit the error of the one before.
    struct Row {
        bool missingKey;
        std::optional<std::string> thrown;
        std::optional<std::string> damage;
        QString message;
    };
    // The damage text names a column in brackets. The expected message is the general sentence
    // alone, so the technical detail must not reach the screen.
    const std::string columnDamage = std::string(RowTypeError::kDamagedRow) + " (column kdf_iterations does not hold an integer)";
    for (const Row& row : {Row{true, std::nullopt, std::nullopt, UnlockTexts::kDeviceKeyMissing},
                           Row{false, "disk I/O error", std::nullopt, UnlockTexts::kCouldNotOpen},
                           Row{false, std::nullopt, columnDamage, QString::fromUtf8(RowTypeError::kDamagedRow)},
                           Row{false, std::nullopt, RowTypeError::kDamagedHeader,
                               QString::fromUtf8(RowTypeError::kDamagedHeader)}}) {
        services->calls.clear();
        services->missingDeviceKey = row.missingKey;
        services->unlockThrows = row.thrown;
        services->unlockDamaged = row.damage;
        auto unlock = makeUnlock();
        runTask(unlock->submitPassword(QStringLiteral("master")));
        EXPECT_EQ(unlock->state().error, row.message);
        EXPECT_EQ(unlock->policy().failures(), 0);
        // Dropping the cached hardware secret is the last step after every one of these errors, so
        // the next attempt does not reuse one that may be at fault.
        EXPECT_EQ(services->calls.back(), "invalidateHardwareSecret");
    }
}

TEST_F(UnlockTest, ATimedOutOrAbandonedAttemptOpensNothingWhenItFinallySucceeds) {
    for (const bool abandon : {false, true}) {
        SCOPED_TRACE(abandon);
        services->calls.clear();
        services->gate = std::make_shared<Completer<bool>>();
        // The short timeout belongs to the round that is meant to run out. The other round keeps
        // the normal limit, so abandoning is what ends the attempt.
        auto unlock = makeUnlock(nullptr, abandon ? Unlock::kAttemptTimeout : 50ms);
        // Keeps the task without running it to its end, since it cannot finish while the gate is
        // closed.
        auto attempt = unlock->submitPassword(QStringLiteral("master"));
        EXPECT_TRUE(unlock->state().busy);
        if (abandon) {
            unlock->abandonOpening();
            EXPECT_FALSE(unlock->state().busy);
        } else {
            ASSERT_TRUE(WidgetDriver::waitUntil([&] { return !unlock->state().busy; }));
            EXPECT_EQ(unlock->state().error, UnlockTexts::kCouldNotOpen);
        }
        // Takes the gate out of the services but keeps it alive here, because the suspended unlock
        // is still waiting on it.
        auto gate = std::exchange(services->gate, nullptr);
        gate->complete(true);
        // Lets the late success travel through the flow. Without this the checks below would pass
        // simply because nothing had happened yet.
        WidgetDriver::pump(20ms);
        EXPECT_TRUE(services->opened.empty());
        EXPECT_TRUE(std::holds_alternative<VaultLocked>(lockState()));
    }
}

// No key is stored in the fake, so each check fails before the vault is asked and unlockCalls
// stays at 0. The failures still count as guesses: after three, biometrics leave the list of
// methods while PIN and password remain.
TEST_F(UnlockTest, AFailedBiometricCheckOpensTheChooserAndThreeRemoveBiometrics) {
    auto unlock = makeUnlock();
    const AppSettings settings{.hasPin = true, .biometricEnabled = true};
    EXPECT_EQ(unlock->availableMethods(settings),
              (std::vector<UnlockMethod>{UnlockMethod::biometric, UnlockMethod::pin, UnlockMethod::password}));
    for (int i = 0; i < 3; ++i) runTask(unlock->submitBiometric());
    EXPECT_EQ(unlock->state().error, UnlockTexts::kBiometricFailed);
    EXPECT_TRUE(unlock->state().choosing);
    EXPECT_EQ(unlock->availableMethods(settings), (std::vector<UnlockMethod>{UnlockMethod::pin, UnlockMethod::password}));
    EXPECT_EQ(services->unlockCalls, 0);
    // The third failure set a lock-out that the next attempt respects.
    runTask(unlock->submitPassword(QStringLiteral("master")));
    EXPECT_EQ(services->unlockCalls, 0);
    EXPECT_EQ(unlock->state().lockoutRemaining, 5s);
}

// A failed erase leaves the lock as it was, because moving to setup would hide data that still
// exists. The same controller can then try again, and the session is closed and the vault
// forgotten only once the erase has succeeded.
TEST_F(UnlockTest, StartOverMovesToSetupOnlyWhenEverythingWasErased) {
    services->eraseSucceeds = false;
    auto unlock = makeUnlock();
    runTask(unlock->startOver());
    EXPECT_EQ(unlock->state().error, UnlockTexts::kEraseFailed);
    EXPECT_TRUE(std::holds_alternative<VaultLocked>(lockState()));

    services->eraseSucceeds = true;
    services->calls.clear();
    runTask(unlock->startOver());
    EXPECT_EQ(services->calls,
              (std::vector<std::string>{"destroyVaultData", "closeSession", "invalidateVaultExists"}));
    EXPECT_EQ(lockState(), VaultLockState(VaultNeedsSetup{}));
}

}  // namespace ostrel::unlock_test
