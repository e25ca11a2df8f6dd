// The "Receive by QR code" page through real widgets: the view for each outcome of the
// start and each stage, the nonce, popping itself for review, and the QR codes it shows
// read back by a real reader (zbarimg).
#include <gtest/gtest.h>

#include <QImage>
#include <QPushButton>
#include <QVBoxLayout>

#include "application/core/async/detach.h"
#include "application/features/sharing/view/qr_code_view.h"
#include "application/features/sharing/view/qr_handshake_receive_screen.h"
#include "application/features/sharing/view/sharing_sheet_parts.h"
#include "application/router/page_navigator.h"
#include "link/share/qr_handshake_message.h"
#include "tests/application/features/sharing/view/fake_sharing_flow.h"
#include "tests/support/qt/qt_app.h"
#include "tests/support/qt/run_process.h"
#include "tests/support/qt/widget_driver.h"
#include "tests/support/temp_dir.h"

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;
using Screen = QrHandshakeReceiveScreen;

// What a camera would read from the code as drawn on the screen.
std::string readWithZbar(QrCodeView* code) {
    TempDir dir;
    const QString file = QString::fromStdString((dir / "code.png").string());
    // Grabs the widget as it is painted, so the margin and the scaling are part of what the reader
    // has to cope with.
    EXPECT_TRUE(code->grab().toImage().save(file));
    // With --raw the symbology prefix is left out and -q drops the statistics, so the output is
    // the decoded text and a line end, which is stripped below.
    const ProcessRun run = runProcess(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), file});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    std::string text = run.out;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

class QrReceiveScreenTest : public ::testing::Test {
protected:
    // Qt allows no QWidget before the application object exists, so root and navigator stay null
    // until open().
    QrReceiveScreenTest() { qtApp(); }

    Screen* open() {
        // Assigning a new root deletes the previous one with its whole widget tree, so pages from
        // an earlier open() must not be used afterwards.
        root = std::make_unique<QWidget>();
        navigator = new PageNavigator(new QWidget, root.get());
        auto* layout = new QVBoxLayout(root.get());
        layout->setContentsMargins(0, 0, 0, 0);
        // The layout makes root the parent of navigator; the raw pointer is good only as long as
        // root lives.
        layout->addWidget(navigator);
        WidgetDriver::show(*root, QSize(480, 760));
        auto* screen = new Screen(flow);
        // The push is not awaited, so open() can return the page while it is still up.
        detach(navigator, navigator->push<bool>(screen));
        // The address arrives through a task, so the page is given up to 500 ms to leave Starting.
        // The result is not checked here; a test has to look at view() itself.
        WidgetDriver::waitUntil([&] { return screen->view() != Screen::View::Starting; }, 500ms);
        return screen;
    }
    // The plain widget handed to the navigator does not count, so depth 0 means the pushed page is
    // gone.
    bool popped() { return WidgetDriver::waitUntil([&] { return navigator->depth() == 0; }); }

    std::shared_ptr<FakeSharingFlow> flow = std::make_shared<FakeSharingFlow>();
    std::unique_ptr<QWidget> root;
    PageNavigator* navigator = nullptr;
};

TEST_F(QrReceiveScreenTest, TheWayInIsShownAsACodeThatAReaderReadsBack) {
    flow->address = QrReceiveAddress{.hosts = {"192.168.1.20", "10.0.0.7"}, .port = 40123};
    Screen* screen = open();
    ASSERT_EQ(screen->view(), Screen::View::Bootstrap);
    EXPECT_EQ(screen->headline(), Screen::kShowThis);
    EXPECT_EQ(screen->message(), Screen::kShowThisText);
    EXPECT_EQ(screen->nonce().size(), 6);
    // The text is parsed back and compared field by field, so the test does not depend on how the
    // message is laid out.
    const std::optional<link::QrHandshakeMessage> shown = link::QrHandshakeMessage::tryParse(screen->qrText().toStdString());
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->hosts, (std::vector<std::string>{"192.168.1.20", "10.0.0.7"}));
    EXPECT_EQ(shown->port, 40123);
    // radioOn was left false, so the code may offer only the network way in.
    EXPECT_FALSE(shown->bluetoothToken);
    EXPECT_EQ(shown->nonce, screen->nonce().toStdString());
    EXPECT_EQ(readWithZbar(screen->qrCode()), screen->qrText().toStdString());
    EXPECT_EQ(screen->qrCode()->size(), QSize(QrCodeView::kSide + 2 * QrCodeView::kMargin,
                                             QrCodeView::kSide + 2 * QrCodeView::kMargin));

    // Every tick until the sender says hello, a fresh nonce.
    EXPECT_TRUE(screen->nonceTimer().isActive());
    EXPECT_EQ(screen->nonceTimer().interval(), Screen::kNonceMs);
    const QString before = screen->qrText();
    // Renewed by hand, so the test need not wait for kNonceMs to pass.
    screen->renewNonce();
    EXPECT_NE(screen->qrText(), before);

    // The sender said hello: the transfer code, whose nonce stays.
    const std::string code = "q1O8gY5tn2m3RZqNf4mQk3cX8oWl0yJt6iVbA7sEeKU=";
    flow->change({.stage = SharingStage::verifying, .authenticationString = code});
    ASSERT_EQ(screen->view(), Screen::View::Code);
    EXPECT_EQ(screen->headline(), Screen::kConfirming);
    EXPECT_EQ(screen->message(), Screen::kConfirmingText);
    const QString codeText = screen->qrText();
    // The transfer code joins the authentication string with the nonce on display, so both must be
    // the ones the page holds now.
    EXPECT_EQ(codeText.toStdString(), link::QrHandshakeMessage::codeMessage(code, screen->nonce().toStdString()).encode());
    // A renewal at this stage must change nothing: another nonce would give a text that differs
    // from the code message compared above.
    screen->renewNonce();
    EXPECT_EQ(screen->qrText(), codeText);
    EXPECT_EQ(readWithZbar(screen->qrCode()), codeText.toStdString());

    flow->change({.stage = SharingStage::transferring});
    EXPECT_EQ(screen->view(), Screen::View::Receiving);
    EXPECT_TRUE(screen->qrText().isEmpty());

    // Review takes over: the page goes, and with it the QR receive.
    flow->change({.stage = SharingStage::reviewing});
    EXPECT_TRUE(popped());
    // The stop may come later than the pop, so it is waited for separately.
    EXPECT_TRUE(WidgetDriver::waitUntil([&] { return flow->qrStops == 1; }));
}

TEST_F(QrReceiveScreenTest, NoListenerMeansCouldNotStart) {
    // flow->address is still empty, so the start yields nothing and the page has no port to show.
    Screen* screen = open();
    ASSERT_EQ(screen->view(), Screen::View::CouldNotStart);
    EXPECT_EQ(screen->headline(), Screen::kCouldNotStart);
    EXPECT_EQ(screen->message(), Screen::kCouldNotStartText);
    WidgetDriver::button(screen, Screen::kClose)->click();
    EXPECT_TRUE(popped());
}

TEST_F(QrReceiveScreenTest, NoNetworkAndNoRadioAsksForOneAndTriesAgain) {
    for (bool radio : {true, false}) {
        // A port without hosts means that something listens but no network address is known. With
        // the radio on only Wi-Fi is asked for; with it off, either of the two.
        flow->address = QrReceiveAddress{.port = 40123};
        flow->radioOn = radio;
        // The flow is shared by both rounds, so the counts start again from zero.
        flow->qrStarts = flow->qrStops = 0;
        Screen* screen = open();
        ASSERT_EQ(screen->view(), Screen::View::RadioNeeded);
        EXPECT_EQ(screen->headline(), radio ? Screen::kTurnOnWifi : Screen::kTurnOnEither);
        EXPECT_EQ(screen->message(), radio ? Screen::kTurnOnWifiText : Screen::kTurnOnEitherText);
        flow->address = QrReceiveAddress{.hosts = {"172.16.0.2"}, .port = 40123};
        WidgetDriver::button(screen, Screen::kTryAgain)->click();
        EXPECT_TRUE(WidgetDriver::waitUntil([&] { return screen->view() == Screen::View::Bootstrap; }));
        // Trying again first gives up the earlier start: open() made one start, the button one
        // stop and a second start, hence 1 and 2.
        EXPECT_EQ(flow->qrStops, 1);
        EXPECT_EQ(flow->qrStarts, 2);
        // Takes the old page down before the next round changes the flow it listens to.
        root.reset();
    }
}

TEST_F(QrReceiveScreenTest, AFailureSaysWhyAndCloses) {
    flow->address = QrReceiveAddress{.hosts = {"192.168.1.20"}, .port = 40123};
    Screen* screen = open();
    // Failed without an error text, so the page falls back to its general message; the next change
    // adds a text, which then takes its place.
    flow->change({.stage = SharingStage::failed});
    EXPECT_EQ(screen->view(), Screen::View::Failed);
    EXPECT_EQ(screen->headline(), ShareSheetTexts::kStopped);
    EXPECT_EQ(screen->message(), Screen::kNotCompleted);
    flow->change({.error = "Could not read what arrived."});
    EXPECT_EQ(screen->message(), QStringLiteral("Could not read what arrived."));
    WidgetDriver::button(screen, Screen::kClose)->click();
    EXPECT_TRUE(popped());
    EXPECT_TRUE(WidgetDriver::waitUntil([&] { return flow->qrStops == 1; }));
}

}  // namespace
}  // namespace ostrel::test
