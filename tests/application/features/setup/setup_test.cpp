/*
 * Walks the setup wizard through its steps against fake services, checking the state it shows and
 * the exact order in which it calls those services. The main road runs from the choice to create,
 * through the master password, an optional biometric page and the PIN, to the removal password and
 * the finished state. Failures are injected by giving a fail field of the fakes a message, and
 * resetting it lets the next attempt succeed. The wizard and the test share one services object,
 * so a change made between two steps is seen by the next one.
 */
#include "application/features/setup/controller/setup.h"

#include "application/features/setup/controller/device_name.h"
#include "tests/application/features/setup/fake_setup_services.h"
#include "tests/support/qt/qt_app.h"
#include "tests/application/features/support/fake_sessions.h"
#include "tests/support/qt/run_task.h"

#include <gtest/gtest.h>

namespace ostrel::setup_test {

using test::runTask;
using Calls = std::vector<std::string>;

// The name is cut at the first dot, dashes turn into spaces and the ends are trimmed:
// "my-pc.home.lan" gives "my-pc" and then "my pc", and "-edge-.lan" gives "edge". With nothing
// before the dot, as in ".local", the whole name is kept. A null host name and a missing one both
// give an empty name.
TEST(DeviceNameTest, TheHostNameWithoutItsDomainAndWithSpacesForDashes) {
    const std::vector<std::pair<std::optional<QString>, QString>> table{
        {QStringLiteral("DESKTOP-7Q2K"), QStringLiteral("DESKTOP 7Q2K")},
        {QStringLiteral("my-pc.home.lan"), QStringLiteral("my pc")},
        {QStringLiteral(".local"), QStringLiteral(".local")},
        {QStringLiteral("  laptop-  "), QStringLiteral("laptop")},
        {QStringLiteral("-edge-.lan"), QStringLiteral("edge")},
        {QString(), QString()},
        {std::nullopt, QString()},
    };
    for (const auto& [host, name] : table) EXPECT_EQ(defaultDeviceName(host), name) << host.value_or("<none>").toStdString();
}

class SetupTest : public ::testing::Test {
protected:
    // Runs after the members below are constructed, so the wizard already holds the services when
    // the lock holder gets its answer.
    void SetUp() override {
        test::qtApp();
        services->lockHolder->resolved(false);
    }

    // Ends on the PIN page unless a test has injected a failure. The blanks around the device name
    // are deliberate: the call log expects "renameDevice Study PC", which shows the trimming. It
    // may be called again after a failed attempt.
    void createVault() {
        setup.chooseCreate();
        runTask(setup.setMasterPassword(QStringLiteral("pw"), QStringLiteral("  Study PC ")));
    }

    // Must stay declared before setup, because members are constructed in declaration order and
    // setup is initialised from this pointer.
    std::shared_ptr<test::FakeSetupServices> services = std::make_shared<test::FakeSetupServices>();
    ostrel::Setup setup{services};
};

TEST_F(SetupTest, TheNewcomerRoadCreatesTheVaultAddsAPinAndUnlocks) {
    EXPECT_EQ(setup.state(), SetupState{});
    createVault();
    EXPECT_EQ(setup.state().step, SetupStep::pin);  // no biometrics on this platform: no page, no message
    EXPECT_FALSE(setup.state().error);
    runTask(setup.setPin(QStringLiteral("1357")));
    EXPECT_EQ(setup.state().step, SetupStep::removalPassword);
    runTask(setup.submitRemovalPassword(QStringLiteral("guard")));
    // The whole list is compared, so an extra, missing or reordered call fails the test. The
    // session opens before the rename and the membership, and the account is asked for an existing
    // removal password before a new one is written.
    EXPECT_EQ(services->calls, (Calls{"createVault pw", "openSession", "renameDevice Study PC", "ensureMembership",
                                      "addMasterCredential pin PIN 1357", "credentialAdded pin",
                                      "hasRemovalPassword", "setRemovalPassword guard"}));
    // Compares the complete state, so a leftover error or busy flag would fail here as well as a
    // wrong step.
    EXPECT_EQ(setup.state(), SetupState::finished());
    EXPECT_EQ(services->lockHolder->state(), VaultLockState(VaultUnlocked{}));
}

TEST_F(SetupTest, InputsThatAreRefusedBeforeAnythingIsWritten) {
    setup.chooseCreate();
    runTask(setup.setMasterPassword(QString(), QStringLiteral("PC")));
    EXPECT_EQ(setup.state().error, SetupTexts::kEnterMasterPassword);
    // A blank device name is no error, unlike an empty password: the vault is created and just the
    // rename is left out. The list below starts with this attempt's createVault, which also shows
    // that the refused attempt above called nothing.
    runTask(setup.setMasterPassword(QStringLiteral("pw"), QStringLiteral("   ")));
    EXPECT_EQ(services->calls, (Calls{"createVault pw", "openSession", "ensureMembership"}));  // name unchanged

    // Emptied so that the check at the end covers the PIN and pattern attempts alone. Three digits
    // are refused here, while the four of "1357" pass in the other tests.
    services->calls.clear();
    runTask(setup.setPin(QStringLiteral("135")));
    EXPECT_EQ(setup.state().error, SetupTexts::kPinTooShort);
    runTask(setup.setPattern(QStringLiteral("036")));
    EXPECT_EQ(setup.state().error, SetupTexts::kPatternTooShort);
    EXPECT_TRUE(services->calls.empty());
}

TEST_F(SetupTest, ARetryAfterAFailurePastCreationResumesWithoutASecondVault) {
    // ensureMembership is the last of the four calls, so the vault, session and rename are already
    // done when it fails.
    services->failEnsure = "membership table locked";
    createVault();
    EXPECT_EQ(setup.state().error, SetupTexts::kCouldNotCreate + QStringLiteral("membership table locked"));
    EXPECT_EQ(setup.state().step, SetupStep::masterPassword);
    EXPECT_FALSE(setup.state().busy);

    services->failEnsure.reset();
    runTask(setup.setMasterPassword(QStringLiteral("pw"), QStringLiteral("Study PC")));
    // The failed attempt logs all four calls, including the one that failed. The retry adds a
    // single ensureMembership, so the wizard has to remember what it finished before the error.
    EXPECT_EQ(services->calls, (Calls{"createVault pw", "openSession", "renameDevice Study PC", "ensureMembership",
                                      "ensureMembership"}));
    EXPECT_EQ(setup.state().step, SetupStep::pin);
}

TEST_F(SetupTest, AFailedCreationOrRenameIsHandledAsTheWizardSays) {
    // The rename failure stays set for both attempts, while the creation failure is lifted after
    // the first. The second attempt therefore gets past creation and meets the failing rename.
    services->failRename = "read-only";
    services->failCreate = "disk full";
    createVault();
    EXPECT_EQ(setup.state().error, SetupTexts::kCouldNotCreate + QStringLiteral("disk full"));
    services->failCreate.reset();
    createVault();  // a failing rename is ignored
    EXPECT_EQ(setup.state().step, SetupStep::pin);
    EXPECT_FALSE(setup.state().error);
}

TEST_F(SetupTest, AFailureAddingThePinClearsBusyAndShowsTheError) {
    createVault();
    // Set after createVault, so the failure hits the PIN alone. The message shown is a fixed text
    // followed by the service's own words, and the step stays put so that the same call can be
    // repeated.
    services->failAdd = "database is locked";
    runTask(setup.setPin(QStringLiteral("1357")));
    EXPECT_FALSE(setup.state().busy);
    EXPECT_EQ(setup.state().error, SetupTexts::kCouldNotAddPin + QStringLiteral("database is locked"));
    EXPECT_EQ(setup.state().step, SetupStep::pin);
    services->failAdd.reset();
    runTask(setup.setPin(QStringLiteral("1357")));
    EXPECT_EQ(setup.state().step, SetupStep::removalPassword);
}

TEST_F(SetupTest, AFailedRemovalPasswordStaysOnThePageAndSkipStillFinishes) {
    createVault();
    // Leaves the PIN page without adding a PIN.
    runTask(setup.toRemovalPassword());
    services->failRemoval = "guard write failed";
    runTask(setup.submitRemovalPassword(QStringLiteral("guard")));
    EXPECT_EQ(setup.state().step, SetupStep::removalPassword);
    EXPECT_EQ(setup.state().error, SetupTexts::kCouldNotSetRemoval + QStringLiteral("guard write failed"));
    EXPECT_FALSE(setup.state().busy);
    // An empty password means skip. The injected failure is still set, so reaching the finished
    // state without an error shows that no write was tried.
    runTask(setup.submitRemovalPassword(QString()));
    EXPECT_EQ(setup.state(), SetupState::finished());
}

TEST_F(SetupTest, AnAccountWithARemovalPasswordFinishesAfterThePin) {
    // With a removal password already on the account its page is passed over: one call leads from
    // the PIN page to done, and the vault is unlocked in the same move.
    services->removalPasswordSet = true;
    createVault();
    runTask(setup.toRemovalPassword());
    EXPECT_EQ(setup.state().step, SetupStep::done);
    EXPECT_EQ(services->lockHolder->state(), VaultLockState(VaultUnlocked{}));
}

TEST_F(SetupTest, TheBiometricPageStoresTheSessionsKeyOrExplainsWhyNot) {
    // atContinue is what the platform reports when the choice is confirmed, which may differ from
    // what it reported when the page was shown. An absent message means that no error is expected.
    struct Row {
        bool wants;
        crypto::BiometricAvailability atContinue;
        bool storeFails;
        std::optional<QString> message;
        bool stored;
    };
    const std::vector<Row> table{
        {true, crypto::BiometricAvailability::available, false, std::nullopt, true},
        {false, crypto::BiometricAvailability::available, false, std::nullopt, false},
        {true, crypto::BiometricAvailability::notEnrolled, false, SetupTexts::kBiometricsNotSetUp, false},
        {true, crypto::BiometricAvailability::available, true, SetupTexts::kBiometricFailed, false},
    };
    for (const Row& row : table) {
        // A fresh fake per row keeps stored keys and calls from leaking into the next one. The
        // fixture's own setup was built on the earlier services, hence the separate wizard.
        services = std::make_shared<test::FakeSetupServices>();
        ostrel::Setup wizard(services);
        // Has to be set before the master password step, since that step picks the biometric page
        // or goes straight to the PIN.
        services->biometric.available = crypto::BiometricAvailability::available;
        wizard.chooseCreate();
        runTask(wizard.setMasterPassword(QStringLiteral("pw"), QString()));
        ASSERT_EQ(wizard.state().step, SetupStep::biometricChoice);
        wizard.chooseBiometrics(row.wants);
        services->biometric.available = row.atContinue;
        services->biometric.storeFails = row.storeFails;
        runTask(wizard.confirmBiometricChoice());
        // Declined, not enrolled or failed to store, the wizard still moves on to the PIN page and
        // shows the reason there.
        EXPECT_EQ(wizard.state().step, SetupStep::pin);
        EXPECT_EQ(wizard.state().error, row.message);
        EXPECT_FALSE(wizard.state().busy);
        EXPECT_EQ(services->biometric.stored.has_value(), row.stored);
        if (row.stored) {
            // What is stored is a byte copy of the open session's kek, not the password.
            EXPECT_EQ(*services->biometric.stored, Bytes(services->session->kek().bytes().begin(),
                                                          services->session->kek().bytes().end()));
            EXPECT_EQ(services->calls.back(), "biometricEnabled");
        }
    }
}

TEST_F(SetupTest, StepsWithoutWorkAndTheJoinRoad) {
    setup.chooseJoin();
    EXPECT_EQ(setup.state().step, SetupStep::join);
    setup.backToWelcome();
    EXPECT_EQ(setup.state().step, SetupStep::welcome);
    setup.chooseJoin();
    services->openSession(test::fakeSession("joined"));  // the pairing view opens it
    runTask(setup.continueAfterJoin());
    EXPECT_EQ(setup.state().step, SetupStep::pin);
    // finish() on a new wizard, where no session has been opened, throws instead of reporting a
    // finished setup.
    EXPECT_THROW(ostrel::Setup(std::make_shared<test::FakeSetupServices>()).finish(), std::logic_error);
}

}  // namespace ostrel::setup_test
