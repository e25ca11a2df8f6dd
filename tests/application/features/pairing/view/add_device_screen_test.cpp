// The add-device screen and the incoming sheet around a run: what the screen starts and
// stops, its back control, and the sheet that answers a new device anywhere else.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>

#include "application/core/async/detach.h"
#include "application/features/pairing/controller/add_device_pairing_active.h"
#include "application/features/pairing/view/add_device_screen.h"
#include "application/features/pairing/view/incoming_pairing_listener.h"
#include "application/features/pairing/view/incoming_pairing_sheet.h"
#include "application/features/pairing/view/pairing_stages.h"
#include "application/features/pairing/view/pairing_start.h"
#include "application/features/pairing/view/reachability.h"
#include "application/router/page_navigator.h"
#include "application/shared/sheet_host.h"
#include "tests/application/data/sync/engine_fakes.h"
#include "tests/application/features/pairing/view/fake_bluetooth_power.h"
#include "tests/support/qt/qt_app.h"
#include "tests/support/qt/run_task.h"
#include "tests/support/qt/widget_driver.h"

namespace ostrel::test {
namespace {

// Drives the add-device screen and the incoming sheet as real widgets, with a state holder fed by
// hand in place of a pairing run. A test publishes phases into the holder that Device keeps, the
// widgets react, and what they ask for comes back through callbacks that append to one log, so
// both the calls and their order can be compared. The fake cancel and reset also publish idle.
// qtApp() has to run before a Device is built, because Device creates and shows widgets, and
// results that need the event loop are checked after a pump.
PairingState at(PairingPhase phase) {
    PairingState state;
    state.phase = phase;
    return state;
}

// A device with its vault open: the run's state, what the screen asks of it, in order.
struct Device {
    // Shared by the screen, the listener and the test, so one publish reaches whichever of them is
    // there. It and the log are declared before the host and so destroyed after it, because the
    // callbacks write to them through this.
    std::shared_ptr<PairingStateHolder> state = std::make_shared<PairingStateHolder>();
    std::vector<std::string> log;
    bool active = false;
    bool master = true;
    bool radioAnswer = false;
    QWidget* root = new QWidget;
    PageNavigator* navigator = new PageNavigator(root);
    SheetHost host{navigator};

    Device() { WidgetDriver::show(host, QSize(560, 820)); }

    PairingActions actions() {
        PairingActions a;
        a.cancel = [this] {
            log.push_back("cancel");
            state->publish(at(PairingPhase::idle));
        };
        // The answer is false, a code that did not match, so a submit leaves the phase where it
        // was and the test publishes the next one itself.
        a.submitCode = [this](QString code) -> QCoro::Task<bool> {
            log.push_back("code " + code.toStdString());
            co_return false;
        };
        a.ensureRadios = [this](QWidget*) -> QCoro::Task<bool> {
            log.push_back("radios");
            co_return radioAnswer;
        };
        a.showQr = [this](bool) { log.push_back("showQr"); };
        return a;
    }
    AddDeviceScreen* open() {
        AddDeviceScreen::Inputs in;
        in.state = state;
        in.actions = actions();
        in.canAdd = [this] { return master; };
        in.refusal = [] { return QStringLiteral("Only the master password can add a device."); };
        in.resetForNewSession = [this] {
            log.push_back("reset");
            // A finished or idle run is cleared and one under way is kept: with the holder at
            // done, idle is published, while a phase that busy() counts as under way stays. Done
            // is named apart so that it is cleared whatever busy() says of it.
            if (!state->state().busy() || state->state().phase == PairingPhase::done) state->publish(at(PairingPhase::idle));
        };
        in.startPairingBeacon = [this] { log.push_back("beacon"); };
        in.startHostBeacon = [this] { log.push_back("host beacon"); };
        in.stopHostBeacon = [this]() -> QCoro::Task<void> {
            log.push_back("stop host beacon");
            co_return;
        };
        in.setActive = [this](bool open) { active = open; };
        in.reachability = std::make_shared<Reachability>(Reachability::Inputs{
            .bluetooth = std::make_shared<FakeBluetoothPower>(), .hasUsableAddress = [] { return true; },
            .timers = std::make_shared<FakeTimers>()});
        auto* screen = new AddDeviceScreen(std::move(in));
        detach(navigator, navigator->push<bool>(screen));
        return screen;
    }
};

TEST(AddDeviceScreen, StartsOverAtTheChoicesAndMakesThisDeviceFindable) {
    qtApp();
    Device d;
    // Left over from an earlier run. The screen has to reset it on opening, or it would not begin
    // at the choices.
    d.state->publish(at(PairingPhase::done));
    AddDeviceScreen* screen = d.open();
    EXPECT_TRUE(d.active);
    EXPECT_NE(qobject_cast<PairingStart*>(screen->pairingView()->stage()), nullptr);
    // Waits for the screen's startup to finish, since the log is compared whole and an earlier
    // check could miss its last entries.
    runTask(screen->started());
    // Even a cancelled radio prompt starts the beacons: a QR code may still do.
    EXPECT_EQ(d.log, (std::vector<std::string>{"reset", "radios", "beacon", "stop host beacon", "host beacon"}));
    EXPECT_TRUE(screen->offersBack());
    bool heading = false;
    for (QLabel* label : screen->findChildren<QLabel*>()) heading |= label->text() == "REACHABLE OVER";
    EXPECT_TRUE(heading);

    d.log.clear();
    d.navigator->back();
    WidgetDriver::pump();
    // Plain event processing can leave deferred deletes queued, so they are sent by hand before
    // the checks. The screen pointer must not be used from here on.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(d.navigator->depth(), 0);
    EXPECT_FALSE(d.active);
    EXPECT_EQ(d.log, std::vector<std::string>{"stop host beacon"});
}

TEST(AddDeviceScreen, BackStepsTheChoicesBackFirstAndShowsOnlyWhileIdle) {
    qtApp();
    Device d;
    AddDeviceScreen* screen = d.open();
    WidgetDriver::pump();
    WidgetDriver::click(WidgetDriver::button(screen, PairingStart::kPairByQr));
    WidgetDriver::pump();
    // Esc goes back as the navigator's back does.
    screen->setFocus();
    QTest::keyClick(screen, Qt::Key_Escape);
    WidgetDriver::pump();
    // Depth 1 means the screen is still open: the first back was spent inside the choices, which
    // show the methods again.
    EXPECT_EQ(d.navigator->depth(), 1);
    auto* start = qobject_cast<PairingStart*>(screen->pairingView()->stage());
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(start->stage(), PairingStart::Stage::methods);

    d.state->publish(at(PairingPhase::connecting));
    EXPECT_FALSE(screen->offersBack());
    // A back request during a run closes the screen; the run goes on.
    d.navigator->back();
    WidgetDriver::pump();
    EXPECT_EQ(d.navigator->depth(), 0);
    EXPECT_EQ(d.state->state().phase, PairingPhase::connecting);
}

TEST(AddDeviceScreen, ClosesWhenTheRunIsDone) {
    qtApp();
    Device d;
    d.open();
    d.state->publish(at(PairingPhase::transferring));
    // Done has to arrive while the screen is open. Published before open(), it would only be reset
    // to idle, as in the first test.
    d.state->publish(at(PairingPhase::done));
    WidgetDriver::pump();
    EXPECT_EQ(d.navigator->depth(), 0);
}

TEST(AddDeviceScreen, OnlyTheMasterSessionAddsADevice) {
    qtApp();
    Device d;
    d.master = false;
    AddDeviceScreen* screen = d.open();
    // That no beacon starts can only be shown by giving a wrong one time to do so, hence the 20
    // ms.
    WidgetDriver::pump(std::chrono::milliseconds(20));
    EXPECT_EQ(screen->pairingView(), nullptr);
    EXPECT_EQ(std::count(d.log.begin(), d.log.end(), "beacon"), 0);
    bool told = false;
    for (QLabel* label : screen->findChildren<QLabel*>()) {
        told |= label->text() == "Only the master password can add a device.";
    }
    EXPECT_TRUE(told);
}

TEST(IncomingPairingSheet, OpensOnceForCodeEntryAndNeverOverTheAddDeviceScreen) {
    qtApp();
    Device d;
    auto* listener = new IncomingPairingListener({.state = d.state, .actions = d.actions()}, d.root);
    d.state->publish(at(PairingPhase::connecting));
    EXPECT_EQ(d.host.sheetCount(), 0);
    PairingState code = at(PairingPhase::enterCode);
    code.peerName = QStringLiteral("Travel laptop");
    d.state->publish(code);
    WidgetDriver::pump();
    ASSERT_EQ(d.host.sheetCount(), 1);
    auto* sheet = qobject_cast<IncomingPairingSheet*>(d.host.topSheet());
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(listener->openSheet(), sheet);
    // The code field has the keys: the code typed and Enter submits it.
    auto* field = sheet->findChild<QLineEdit*>();
    ASSERT_NE(field, nullptr);
    EXPECT_TRUE(field->hasFocus());
    QTest::keyClicks(field, QStringLiteral("123456"));
    QTest::keyClick(field, Qt::Key_Return);
    WidgetDriver::pump();
    EXPECT_EQ(d.log.back(), "code 123456");
    // Still code entry: no second sheet.
    d.state->publish(code);
    WidgetDriver::pump();
    EXPECT_EQ(d.host.sheetCount(), 1);
    // The run ends: the sheet closes by itself.
    d.state->publish(at(PairingPhase::done));
    WidgetDriver::pump();
    EXPECT_EQ(d.host.sheetCount(), 0);
    // A sheet that closes because the run is over must not report a cancel, as if the user had
    // backed out.
    EXPECT_EQ(std::count(d.log.begin(), d.log.end(), "cancel"), 0);

    // With the add-device screen open, the screen shows the run itself.
    addDevicePairingActive().set(true);
    // Idle comes first, so the code entry that follows is a fresh change of phase and not a repeat
    // of the finished run.
    d.state->publish(at(PairingPhase::idle));
    d.state->publish(code);
    WidgetDriver::pump();
    EXPECT_EQ(d.host.sheetCount(), 0);
    // The flag is shared by the whole process. Left set, it would keep the sheet shut in later
    // tests.
    addDevicePairingActive().set(false);
}

TEST(IncomingPairingSheet, EscBacksOutOfTheRunAndAClickBesideItDoesNotClose) {
    qtApp();
    Device d;
    new IncomingPairingListener({.state = d.state, .actions = d.actions()}, d.root);
    d.state->publish(at(PairingPhase::enterCode));
    WidgetDriver::pump();
    ASSERT_EQ(d.host.sheetCount(), 1);
    QTest::mouseClick(&d.host, Qt::LeftButton, {}, QPoint(5, 5));
    WidgetDriver::pump();
    EXPECT_EQ(d.host.sheetCount(), 1);
    QTest::keyClick(d.host.topSheet()->findChild<QLineEdit*>(), Qt::Key_Escape);
    WidgetDriver::pump();
    EXPECT_EQ(d.host.sheetCount(), 0);
    EXPECT_EQ(d.log.back(), "cancel");
    // The fake cancel publishes idle, so this phase shows that Esc reached the run's actions and
    // did not just close the sheet.
    EXPECT_EQ(d.state->state().phase, PairingPhase::idle);
}

}  // namespace
}  // namespace ostrel::test
