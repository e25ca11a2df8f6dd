/*
 * Works the setup screen as a person would, with clicks, typing and keys, over a real Setup and
 * Lock and with fake services below them. Each test starts at the welcome step and walks forward,
 * then checks the step in the state, the texts on the page and the calls the services logged.
 * Steps that go through a service are coroutines, so the tests wait for the new step before they
 * go on. The page changes with the step, so the helpers look widgets up anew on each call.
 */
#include "application/features/setup/view/setup_screen.h"

#include "application/shared/obscured_field.h"
#include "application/shared/pin_pad.h"
#include "application/theme/ostrel_theme.h"
#include "tests/application/features/support/pin_entry.h"
#include "tests/application/features/setup/fake_setup_services.h"
#include "tests/application/features/support/fake_sessions.h"
#include "tests/support/qt/qt_app.h"
#include "tests/support/qt/widget_driver.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QAbstractButton>
#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>

namespace ostrel::setup_screen_test {

using namespace std::chrono_literals;
using test::WidgetDriver;

// The services are shared between the test and the Setup, so a test can set a failure or read the
// log while the screen is using them.
class SetupScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::qtApp();
        // The lock is resolved before the Setup is built, and a finished setup is expected to
        // leave this same lock unlocked.
        services->lockHolder->resolved(false);
        SetupScreen::Options options;
        // A fixed name, so that the tests do not depend on the machine they run on.
        options.defaultDeviceName = [] { return QStringLiteral("DESKTOP 7Q2K"); };
        screen = std::make_unique<SetupScreen>(std::make_unique<ostrel::Setup>(services), options);
        WidgetDriver::show(*screen, QSize(900, 820));
    }

    // Belongs to the current screen. Two tests replace the screen, so the reference must be
    // fetched again and not kept.
    ostrel::Setup& setup() { return screen->setup(); }

    // Finds a choice by its accessible name, the title a screen reader would speak. Returns null
    // if the page has none.
    QWidget* card(const QString& title) {
        for (auto* widget : screen->page()->findChildren<QWidget*>()) {
            if (widget->accessibleName() == title) return widget;
        }
        return nullptr;
    }

    // Finds filled fields too: the placeholder text stays set while typed text covers it.
    QLineEdit* field(const QString& hint) {
        for (auto* edit : screen->page()->findChildren<QLineEdit*>()) {
            if (edit->placeholderText() == hint) return edit;
        }
        return nullptr;
    }

    // Empty when the label is missing or hidden, so an old text in a hidden label does not count
    // as an error.
    QString errorText() {
        auto* label = screen->page()->findChild<QLabel*>(QStringLiteral("setupError"));
        return label && label->isVisibleTo(screen.get()) ? label->text() : QString();
    }

    // A part of the text is enough, but the label must be visible within the screen.
    bool shows(const QString& text) {
        for (auto* label : screen->page()->findChildren<QLabel*>()) {
            if (label->text().contains(text) && label->isVisibleTo(screen.get())) return true;
        }
        return false;
    }

    // Presses Tab until `target` has the focus (at most ten times).
    bool tabTo(QWidget* target) {
        // The limit keeps a target outside the tab order from hanging the test. With nothing
        // focused yet, the key goes to the screen itself.
        for (int i = 0; i < 10 && QApplication::focusWidget() != target; ++i) {
            QWidget* focused = QApplication::focusWidget();
            QTest::keyClick(focused ? focused : screen.get(), Qt::Key_Tab);
        }
        return QApplication::focusWidget() == target;
    }
    // Needs a focused widget, so it is called after tabTo() or once the focus has been checked.
    static void press(Qt::Key key) { QTest::keyClick(QApplication::focusWidget(), key); }

    void click(const QString& name) {
        QAbstractButton* button = WidgetDriver::button(screen->page(), name);
        // A failed ASSERT leaves only this helper, not the test that called it. It still keeps the
        // click below from using a null button.
        ASSERT_TRUE(button) << name.toStdString();
        WidgetDriver::click(button);
    }

    // Declared before the screen and therefore destroyed after it.
    std::shared_ptr<test::FakeSetupServices> services = std::make_shared<test::FakeSetupServices>();
    std::unique_ptr<SetupScreen> screen;
};

// Goes through the three ways to submit the page: empty, with two different entries and with
// matching ones.
TEST_F(SetupScreenTest, TheMasterPasswordPageChecksTheTwoEntriesAndForwardsTheRawTexts) {
    WidgetDriver::click(card(QStringLiteral("Create a new vault")));
    ASSERT_EQ(setup().state().step, SetupStep::masterPassword);
    EXPECT_EQ(field(SetupScreen::kDeviceNameHint)->text(), QStringLiteral("DESKTOP 7Q2K"));
    // The window is 900 wide, and the page must keep to its own maximum instead of filling it.
    EXPECT_LE(screen->page()->width(), SetupScreen::kMaxWidth);

    click(QStringLiteral("Create vault"));  // both empty: the holder refuses
    EXPECT_EQ(errorText(), SetupTexts::kEnterMasterPassword);

    WidgetDriver::type(field(QStringLiteral("Master password")), QStringLiteral("tiger"));
    WidgetDriver::type(field(QStringLiteral("Confirm")), QStringLiteral("tigre"));
    click(QStringLiteral("Create vault"));
    EXPECT_EQ(errorText(), QStringLiteral("The two passwords do not match"));
    // Neither refusal may reach a service, so no vault has been created so far.
    EXPECT_TRUE(services->calls.empty());

    // Only the second entry is replaced; the first still holds "tiger".
    field(QStringLiteral("Confirm"))->clear();
    WidgetDriver::type(field(QStringLiteral("Confirm")), QStringLiteral("tiger"));
        // Return in the last field submits the page just as the button does.
        QTest::keyClick(field(QStringLiteral("Confirm")), Qt::Key_Return);
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return setup().state().step == SetupStep::pin; }));
    EXPECT_EQ(services->calls.front(), "createVault tiger");
    // The name typed for the device is passed on only after the vault has been created, as the
    // third call.
    EXPECT_EQ(services->calls[2], "renameDevice DESKTOP 7Q2K");
}

// Opens the page once with a hardware key store and once without, as the claims it may make
// differ.
TEST_F(SetupScreenTest, TheDeviceNameKeepsItsLabelAndThePageClaimsOnlyWhatTheDeviceKeyAllows) {
    struct Row {
        bool hardwareKeyStore;
        QString subtitle;
    };
    for (const Row& row : {Row{true, SetupScreen::kMasterSubtitleHardware}, Row{false, SetupScreen::kMasterSubtitle}}) {
        SCOPED_TRACE(row.hardwareKeyStore);
        SetupScreen::Options options;
        options.hardwareKeyStore = row.hardwareKeyStore;
        options.platformName = QStringLiteral("Linux");
        options.defaultDeviceName = [] { return QStringLiteral("DESKTOP 7Q2K"); };
        // Replaces the screen from SetUp() and keeps the services. From here setup() means the new
        // screen's holder, and chooseCreate() takes it past the welcome page directly.
        screen = std::make_unique<SetupScreen>(std::make_unique<ostrel::Setup>(services), options);
        WidgetDriver::show(*screen, QSize(900, 820));
        setup().chooseCreate();

        // A key beside the vault file does not keep a short password safe from whoever
        // copies the files: only hardware allows that claim, and then no notice is needed.
        EXPECT_TRUE(shows(row.subtitle));
        // The claim and the notice exclude each other: with hardware the first shows and the
        // second does not, without it the other way round.
        EXPECT_EQ(shows(QStringLiteral("safe from anyone who only has the file")), row.hardwareKeyStore);
        EXPECT_EQ(shows(QStringLiteral("On Linux, Ostrel cannot store its device key in dedicated hardware")),
                  !row.hardwareKeyStore);

        // The field is filled, so its hint is gone: a label of its own names it.
        QLineEdit* name = field(SetupScreen::kDeviceNameHint);
        ASSERT_TRUE(name);
        EXPECT_EQ(name->text(), QStringLiteral("DESKTOP 7Q2K"));
        auto* label = screen->page()->findChild<QLabel*>(QStringLiteral("deviceNameLabel"));
        ASSERT_TRUE(label);
        EXPECT_TRUE(label->isVisibleTo(screen.get()));
        EXPECT_EQ(label->text(), SetupScreen::kDeviceNameLabel);
        // The buddy ties the label to its field, so the two belong together for more than the eye.
        EXPECT_EQ(label->buddy(), name);
        // geometry() is relative to the parent, so this comparison holds only while label and
        // field share one.
        EXPECT_LT(label->geometry().bottom(), name->geometry().top());
        EXPECT_FALSE(name->placeholderText().contains(QStringLiteral("phone"), Qt::CaseInsensitive));
    }
}

// Walks from the welcome page to the removal password without the mouse. Enter picks one card and
// Space the others, so both keys are covered.
TEST_F(SetupScreenTest, TheChoicesAndThePinWorkFromTheKeyboard) {
    // Set before the flow gets that far; it is what brings up the biometric choice, which the
    // other tests never see.
    services->biometric.available = crypto::BiometricAvailability::available;
    screen->activateWindow();
    // focusWidget() is null while no window of the program is active, so tabTo() could not work
    // without this.
    ASSERT_TRUE(QTest::qWaitForWindowActive(screen.get()));

    ASSERT_TRUE(tabTo(card(QStringLiteral("Add this device to an existing vault"))));
    press(Qt::Key_Enter);
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return setup().state().step == SetupStep::join; }));
    // Goes back through the holder, as only the cards are under test here. Tabbing then starts on
    // a freshly built welcome page.
    setup().backToWelcome();
    ASSERT_TRUE(tabTo(card(QStringLiteral("Create a new vault"))));
    press(Qt::Key_Space);
    ASSERT_EQ(setup().state().step, SetupStep::masterPassword);

    WidgetDriver::type(field(QStringLiteral("Master password")), QStringLiteral("tiger"));
    WidgetDriver::type(field(QStringLiteral("Confirm")), QStringLiteral("tiger"));
    QTest::keyClick(field(QStringLiteral("Confirm")), Qt::Key_Return);
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return setup().state().step == SetupStep::biometricChoice; }));
    // Biometrics are wanted at first, so choosing the password only is a real change and not the
    // default.
    ASSERT_TRUE(setup().state().wantsBiometrics);
    ASSERT_TRUE(tabTo(card(QStringLiteral("No, password only"))));
    press(Qt::Key_Space);
    EXPECT_FALSE(setup().state().wantsBiometrics);
    ASSERT_TRUE(tabTo(WidgetDriver::button(screen->page(), QStringLiteral("Continue"))));
    press(Qt::Key_Space);
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return setup().state().step == SetupStep::pin; }));

    // The pad has the focus as the page opens: the PIN is typed, twice.
    WidgetDriver::pump();
    ASSERT_TRUE(QApplication::focusWidget());
    EXPECT_TRUE(qobject_cast<PinPad*>(QApplication::focusWidget()));
    // The first round enters the PIN and the second confirms it. The focused widget is asked for
    // each time, in case the focus moves between the rounds.
    for (int i = 0; i < 2; ++i) {
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("2468"));
        press(Qt::Key_Return);
    }
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return setup().state().step == SetupStep::removalPassword; }));
    // Searched for in the whole log, because the calls that created the vault come before it.
    EXPECT_NE(std::find(services->calls.begin(), services->calls.end(), "addMasterCredential pin PIN 2468"),
              services->calls.end());
}

TEST_F(SetupScreenTest, ThePinIsAskedTwiceAndAMismatchStartsAgain) {
    WidgetDriver::click(card(QStringLiteral("Create a new vault")));
    WidgetDriver::type(field(QStringLiteral("Master password")), QStringLiteral("tiger"));
    WidgetDriver::type(field(QStringLiteral("Confirm")), QStringLiteral("tiger"));
    click(QStringLiteral("Create vault"));
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return setup().state().step == SetupStep::pin; }));
    PinPad* pad = screen->page()->findChild<PinPad*>();
    ASSERT_TRUE(pad);
    // Hides the fixture's shows() on purpose of a stricter match: the whole text must be equal,
    // though hidden labels count too.
    auto shows = [&](const QString& text) {
        for (auto* label : screen->page()->findChildren<QLabel*>()) {
            if (label->text() == text) return true;
        }
        return false;
    };
    EXPECT_TRUE(shows(QStringLiteral("Add a PIN")));
    test::enterPin(*pad, QStringLiteral("1357"));
    EXPECT_TRUE(shows(QStringLiteral("Confirm your PIN")));
    // The pad must be empty before the second round, or the digits of the first would run into it.
    EXPECT_EQ(pad->enteredLength(), 0);
    // Differs from 1357 in the last digit only. The page returns to the first entry and does not
    // just ask for the confirmation again, so the next PIN is entered twice.
    test::enterPin(*pad, QStringLiteral("1358"));
    EXPECT_EQ(screen->snackText(), SetupScreen::kMismatch);
    EXPECT_TRUE(shows(QStringLiteral("Add a PIN")));
    EXPECT_EQ(pad->enteredLength(), 0);

    // Drops the calls that created the vault, so that front() is the first call made after the
    // mismatch.
    services->calls.clear();
    test::enterPin(*pad, QStringLiteral("2468"));
    test::enterPin(*pad, QStringLiteral("2468"));
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return setup().state().step == SetupStep::removalPassword; }));
    EXPECT_EQ(services->calls.front(), "addMasterCredential pin PIN 2468");
}

// Goes through a mismatch, a failing service and a skip on the same page; neither error may block
// the way out.
TEST_F(SetupScreenTest, TheRemovalPasswordPageShowsAFailureAndSkipStillFinishes) {
    WidgetDriver::click(card(QStringLiteral("Create a new vault")));
    WidgetDriver::type(field(QStringLiteral("Master password")), QStringLiteral("tiger"));
    WidgetDriver::type(field(QStringLiteral("Confirm")), QStringLiteral("tiger"));
        QTest::keyClick(field(QStringLiteral("Confirm")), Qt::Key_Return);
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return setup().state().step == SetupStep::pin; }));
    // Leaves the PIN step without adding one, as this test is only about the page after it.
    click(QStringLiteral("Skip"));
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return setup().state().step == SetupStep::removalPassword; }));

    // Found by type and used in child order: the password first, its confirmation second.
    auto fields = screen->page()->findChildren<ObscuredField*>();
    ASSERT_EQ(fields.size(), 2);
    WidgetDriver::type(fields[0]->lineEdit(), QStringLiteral("guard"));
    WidgetDriver::type(fields[1]->lineEdit(), QStringLiteral("gaurd"));
    click(QStringLiteral("Set removal password"));
    EXPECT_EQ(errorText(), QStringLiteral("The two passwords do not match"));

    // The fake throws this text, and the page must show it after its own opening words.
    services->failRemoval = "membership is unreadable";
    fields[1]->lineEdit()->clear();
    WidgetDriver::type(fields[1]->lineEdit(), QStringLiteral("guard"));
    click(QStringLiteral("Set removal password"));
    // The mismatch text may still be there while the call runs, so waiting for just any error
    // could stop at the old one.
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return !errorText().isEmpty() && errorText() != "The two passwords do not match"; }));
    EXPECT_EQ(errorText(), SetupTexts::kCouldNotSetRemoval + QStringLiteral("membership is unreadable"));
    // A failure keeps the step, so the person can try again or skip.
    EXPECT_EQ(setup().state().step, SetupStep::removalPassword);

    click(QStringLiteral("Skip"));
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return setup().state().step == SetupStep::done; }));
    // Once setup is done there is no page, so the helpers that search it can no longer be used.
    EXPECT_EQ(screen->page(), nullptr);
    EXPECT_EQ(services->lockHolder->state(), VaultLockState(VaultUnlocked{}));
}

// Uses a plain button as the pairing view, so that a click can report success without a second
// device.
TEST_F(SetupScreenTest, TheJoinPageShowsThePairingViewAndGoesBack) {
    bool joined = false;
    SetupScreen::Options options;
    // The screen calls this to build the view and hands it the function to call after pairing. The
    // click handler keeps its own copy of that function, since it runs long after this call has
    // returned.
    options.pairingView = [&](std::function<void()> onJoined) {
        auto* view = new QPushButton(QStringLiteral("Pair"));
        QObject::connect(view, &QPushButton::clicked, [&joined, onJoined] {
            joined = true;
            onJoined();
        });
        return view;
    };
    screen = std::make_unique<SetupScreen>(std::make_unique<ostrel::Setup>(services), options);
    WidgetDriver::show(*screen, QSize(900, 820));
    WidgetDriver::click(card(QStringLiteral("Add this device to an existing vault")));
    ASSERT_EQ(setup().state().step, SetupStep::join);
    click(QStringLiteral("Back"));
    ASSERT_EQ(setup().state().step, SetupStep::welcome);
    WidgetDriver::click(card(QStringLiteral("Add this device to an existing vault")));
    // The button opens no session itself, so the test does it first; the flow then finds one
    // through currentSession() when the click reports success.
    services->openSession(test::fakeSession("joined"));
    click(QStringLiteral("Pair"));
    EXPECT_TRUE(joined);
    // A joined device goes straight on to the PIN, without choosing a master password.
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return setup().state().step == SetupStep::pin; }));
}

}  // namespace ostrel::setup_screen_test
