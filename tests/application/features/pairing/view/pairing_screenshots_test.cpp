// Every stage of a pairing run as a person sees it, in both themes: each text readable,
// the page as dark or as light as the theme, and pictures saved when OSTREL_SCREENSHOTS
// names a folder.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLineEdit>
#include <QVBoxLayout>

#include <algorithm>

#include "application/features/pairing/view/add_device_screen.h"
#include "application/features/pairing/view/incoming_pairing_sheet.h"
#include "application/features/pairing/view/pairing_view.h"
#include "application/features/pairing/view/reachability.h"
#include "application/shared/sheet_host.h"
#include "link/share/qr_handshake_message.h"
#include "tests/application/data/sync/engine_fakes.h"
#include "tests/application/features/pairing/view/fake_bluetooth_power.h"
#include "tests/application/features/support/themes.h"
#include "tests/support/qt/qt_app.h"
#include "tests/support/qt/widget_driver.h"

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;

// Builds each stage of a run from a made-up state and looks at it in both themes. For single
// stages lookAtStage does the work: it publishes the state, places a view over it on a page, shows
// the page and hands it to the shared theme check. The last test does the same by hand for whole
// windows, the add-device screen in its host and the incoming sheet over an empty page. The
// actions only answer and move no run, so the published state decides which stage is pictured.
PairingState at(PairingPhase phase, bool joiner) {
    PairingState state;
    state.phase = phase;
    state.isJoiner = joiner;
    return state;
}

// Actions that answer at once and publish nothing, so a stage stays as it was set up while it is
// pictured. The fixed device name keeps the pictures from depending on the machine that runs the
// test. Actions not set here stay at their defaults, so a test that presses more buttons has to
// fill them in.
PairingActions quietActions() {
    PairingActions a;
    a.submitCode = [](QString) -> QCoro::Task<bool> { co_return false; };
    a.completeJoin = [](QString, QString) -> QCoro::Task<bool> { co_return false; };
    a.ensureRadios = [](QWidget*) -> QCoro::Task<bool> { co_return true; };
    a.deviceName = []() -> QCoro::Task<QString> { co_return QStringLiteral("Study desktop"); };
    return a;
}

// The view on a page of its own, as the join page and the add-device screen place it.
void lookAtStage(const QString& name, bool joining, const PairingState& state) {
    // Published before the view is built, so the view finds the wanted stage from the start.
    auto holder = std::make_shared<PairingStateHolder>();
    holder->publish(state);
    QWidget page;
    auto* layout = new QVBoxLayout(&page);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->addWidget(new PairingView(joining, {}, nullptr, holder, quietActions()));
    // Takes up the spare height, so the stage sits at the top rather than being stretched over the
    // 720 pixels of the page.
    layout->addStretch(1);
    WidgetDriver::show(page, QSize(480, 720));
    WidgetDriver::pump(50ms);
    lookInBothThemes(page, name, LookFor{.backdrop = false});
}

TEST(PairingScreenshots, TheNewDevicesStages) {
    qtApp();
    PairingState attempts = at(PairingPhase::connecting, true);
    attempts.error = QStringLiteral("Connection lost \u2014 reconnecting (try 2 of 4)\u2026");
    // One row for each outcome, so a single picture covers a way that failed, one still trying and
    // one connected.
    attempts.transports = {{PairingTransport::wifi, link::ConnectStatus::failed},
                           {PairingTransport::hotspot, link::ConnectStatus::trying},
                           {PairingTransport::bluetooth, link::ConnectStatus::connected}};
    lookAtStage(QStringLiteral("pairing_connecting_attempts"), true, attempts);

    PairingState code = at(PairingPhase::showCode, true);
    code.code = QStringLiteral("482 913");
    code.peerName = QStringLiteral("Study desktop");
    lookAtStage(QStringLiteral("pairing_show_code"), true, code);

    // Encoded by the message type itself, so the QR code drawn carries a payload of the real form.
    // The fixed values keep the picture the same from run to run.
    link::QrHandshakeMessage message;
    message.hosts = {"192.168.1.23"};
    message.port = 40873;
    message.bindingSecret = "q80tNzFFhWQBFSE9fHE1QwjIZmSNwJYHTOF1hNU1Yib=";
    message.nonce = "9f3e";
    PairingState qr = at(PairingPhase::showingQr, true);
    qr.qrPayload = QString::fromStdString(message.encode());
    lookAtStage(QStringLiteral("pairing_qr"), true, qr);

    lookAtStage(QStringLiteral("pairing_master_password"), true, at(PairingPhase::awaitingPassword, true));
    lookAtStage(QStringLiteral("pairing_done_joined"), true, at(PairingPhase::done, true));

    PairingState failed = at(PairingPhase::failed, true);
    // Long enough to need wrapping: of the 480 pixel page the two 24 pixel margins leave 432 for
    // the stage, too narrow for this message on one line.
    failed.error = QStringLiteral(
        "Couldn't reach your other device. Make sure both are unlocked, close together, and have Bluetooth on (or "
        "are on the same Wi-Fi), then try again.");
    lookAtStage(QStringLiteral("pairing_failed"), true, failed);
}

TEST(PairingScreenshots, TheAddingDevicesStages) {
    qtApp();
    PairingState confirm = at(PairingPhase::confirmAdd, false);
    confirm.peerName = QStringLiteral("Travel laptop");
    lookAtStage(QStringLiteral("pairing_confirm_add"), false, confirm);
    // Copied so that only the replaced device differs from the picture before; the peer name stays
    // Travel laptop in both.
    PairingState replace = confirm;
    replace.replacesDevice = QStringLiteral("Old laptop");
    lookAtStage(QStringLiteral("pairing_confirm_replace"), false, replace);
    PairingState enter = at(PairingPhase::enterCode, false);
    enter.peerName = QStringLiteral("Travel laptop");
    lookAtStage(QStringLiteral("pairing_enter_code"), false, enter);
    lookAtStage(QStringLiteral("pairing_done_added"), false, at(PairingPhase::done, false));
}

TEST(PairingScreenshots, TheAddDeviceScreenAndTheIncomingSheet) {
    qtApp();
    auto holder = std::make_shared<PairingStateHolder>();
    auto bluetooth = std::make_shared<FakeBluetoothPower>();
    AddDeviceScreen::Inputs in;
    in.state = holder;
    in.actions = quietActions();
    in.reachability = std::make_shared<Reachability>(Reachability::Inputs{
        .bluetooth = bluetooth, .hasUsableAddress = [] { return true; }, .timers = std::make_shared<FakeTimers>()});
    SheetHost host(new AddDeviceScreen(std::move(in)));
    WidgetDriver::show(host, QSize(560, 820));
    WidgetDriver::pump(50ms);
    lookInBothThemes(host, QStringLiteral("add_device_screen"), LookFor{.backdrop = false});

    // Over an empty window: the dimmed page behind a sheet is not meant to be read.
    SheetHost over(new QWidget);
    WidgetDriver::show(over, QSize(560, 820));
    PairingState enter = at(PairingPhase::enterCode, false);
    enter.peerName = QStringLiteral("Travel laptop");
    // The add-device screen above is still alive and shares this holder, so the publish reaches it
    // too. Its pictures have to be taken before this line.
    holder->publish(enter);
    over.present(new IncomingPairingSheet(new PairingView(false, {}, nullptr, holder, quietActions()), {}),
                 over.content());
    WidgetDriver::pump(100ms);
    // As the user finds it: the code field has the focus, and being centred it shows only
    // its blinking cursor, no hint, so the pictures read the same in either blink phase.
    auto* field = over.findChild<QLineEdit*>();
    ASSERT_TRUE(field);
    // Focus may come only after the window system has made the window active, so it is waited for
    // rather than checked once.
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return field->hasFocus(); }));
    // Reads the window anew on each call, so the same check serves with the focus on the field and
    // after it has moved.
    const auto fieldSeen = [&] {
        const std::vector<TextSeen> texts = textsSeen(over);
        return std::any_of(texts.begin(), texts.end(),
                           [](const TextSeen& t) { return t.widget == QStringLiteral("QLineEdit"); });
    };
    EXPECT_FALSE(fieldSeen());
    lookInBothThemes(over, QStringLiteral("incoming_pairing_sheet"), LookFor{.backdrop = false});
    // With the focus elsewhere the hint shows, and reads.
    WidgetDriver::button(&over, QStringLiteral("Cancel"))->setFocus();
    // Lets the field repaint without its focus before the texts are read again.
    WidgetDriver::pump();
    EXPECT_TRUE(fieldSeen());
    lookAt(over, QStringLiteral("incoming_pairing_sheet-unfocused"), LookFor{.backdrop = false});
}

}  // namespace
}  // namespace ostrel::test
