// The sharing sheets and the QR page as a person sees them, stage by stage, in both
// themes: every text readable, and pictures saved when OSTREL_SCREENSHOTS names a folder.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QVBoxLayout>

#include "application/core/async/detach.h"
#include "application/features/sharing/view/incoming_share_sheet.h"
#include "application/features/sharing/view/qr_handshake_receive_screen.h"
#include "application/features/sharing/view/receive_review_sheet.h"
#include "application/features/sharing/view/share_file_flow.h"
#include "application/features/sharing/view/share_sheet.h"
#include "application/shared/toggle_switch.h"
#include "application/router/page_navigator.h"
#include "tests/application/features/sharing/view/fake_sharing_flow.h"
#include "tests/application/features/support/themes.h"
#include "tests/support/qt/qt_app.h"
#include "tests/support/qt/widget_driver.h"

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;
using link::ShareNode;

// Each look in these tests passes this, so the QR page is held to the same expectation as the
// sheets.
const LookFor kSheet{.backdrop = false};

// googletest builds a new fixture for each test, so every test starts with its own flow and its
// own host. The Qt application has to exist before the first widget, which is why the constructor
// calls qtApp() before it makes the host.
class SharingScreenshots : public ::testing::Test {
protected:
    SharingScreenshots() {
        qtApp();
        // Over an empty window: the dimmed page behind a sheet is not meant to be read.
        host = std::make_unique<SheetHost>(new QWidget);
        WidgetDriver::show(*host, QSize(560, 820));
    }
    // Raises the sheet over the host's content and lets events run for 100 ms, so the sheet has
    // had time to come up before the first look.
    void present(Sheet* sheet) {
        host->present(sheet, host->content());
        WidgetDriver::pump(100ms);
    }
    // The short pump lets the flow's last change reach the sheet before the picture is taken. Each
    // look ends in the light theme, so the next stage is first drawn in light.
    void look(const QString& name) {
        WidgetDriver::pump(50ms);
        lookInBothThemes(*host, name, kSheet);
    }

    std::shared_ptr<FakeSharingFlow> flow = std::make_shared<FakeSharingFlow>();
    // Filled in the constructor body and not here, since member initialisers run before qtApp().
    std::unique_ptr<SheetHost> host;
};

// The sheet is made once and only the flow changes afterwards. Each picture therefore shows a
// sheet that redrew itself from the flow, not one freshly built for that stage.
TEST_F(SharingScreenshots, TheSendSheetStageByStage) {
    flow->change({.stage = SharingStage::discovering});
    present(new ShareSheet(flow, {"a"}));
    look(QStringLiteral("share_sheet_looking"));
    flow->change({.peers = std::vector<FoundDevice>{{.name = "Desktop", .transport = ShareTransport::lan},
                                                    {.name = "Anna's phone", .transport = ShareTransport::bluetooth}}});
    look(QStringLiteral("share_sheet_devices"));
    flow->change({.stage = SharingStage::verifying,
                  .authenticationString = "482913",
                  .peerName = "Desktop",
                  .peerFingerprint = "3A3A-3A3A-3A3A-3A3A"});
    look(QStringLiteral("share_sheet_check_code"));
    flow->change({.stage = SharingStage::transferring, .progress = 0.4});
    look(QStringLiteral("share_sheet_sending"));
    flow->change({.stage = SharingStage::done, .progress = 1.0});
    look(QStringLiteral("share_sheet_sent"));
    // The dash is written as an escape, so the text does not depend on the encoding of the source
    // file.
    flow->change({.stage = SharingStage::failed,
                  .error = "The codes did not match. Someone may be intercepting this connection \u2014 do not try "
                           "again on this network."});
    look(QStringLiteral("share_sheet_failed"));
}

// The request is already in the flow when the sheet is made, so the first picture shows what the
// sheet reads on opening. The later stages reach it as changes.
TEST_F(SharingScreenshots, TheIncomingSheetStageByStage) {
    flow->change({.stage = SharingStage::incomingRequest});
    present(new IncomingShareSheet(flow));
    look(QStringLiteral("incoming_sheet_request"));
    flow->change({.stage = SharingStage::connecting});
    look(QStringLiteral("incoming_sheet_connecting"));
    flow->change({.stage = SharingStage::verifying, .authenticationString = "104822", .peerName = "Laptop"});
    look(QStringLiteral("incoming_sheet_code"));
    flow->change({.stage = SharingStage::transferring, .progress = 0.7});
    look(QStringLiteral("incoming_sheet_receiving"));
    flow->change({.stage = SharingStage::failed, .error = "the connection dropped"});
    look(QStringLiteral("incoming_sheet_failed"));
}

// The payload mixes a folder with three secrets, a secret at the top level and an empty folder, so
// the sheet has to draw nested, loose and childless entries together.
TEST_F(SharingScreenshots, TheReviewSheet) {
    link::SharePayload payload;
    ShareNode work{.name = "Work", .type = ShareNode::kFolder};
    for (const char* name : {"Payroll portal", "VPN", "Office alarm"}) {
        work.children.push_back(ShareNode{.name = name, .type = ShareNode::kSecret, .fields = {link::Json::object(), link::Json::object()}});
    }
    payload.nodes = {work, ShareNode{.name = "Bank card", .type = ShareNode::kSecret, .fields = {link::Json::object()}},
                     ShareNode{.name = "Travel", .type = ShareNode::kFolder}};
    // Set before the sheet exists, because the sheet loads its folders from the flow. The vault
    // already has a folder named Work, the same name as the incoming one.
    flow->folderList = {{"root", "My vault", "", 0}, {"f1", "Family", "root", 1}, {"f2", "Work", "root", 1}};
    flow->change({.stage = SharingStage::reviewing, .incoming = std::make_shared<const link::SharePayload>(payload)});
    auto* sheet = new ReceiveReviewSheet(flow);
    present(sheet);
    // The folders arrive some time after the sheet does. Without this wait the picture could show
    // the sheet before its list is there.
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return sheet->placement().foldersLoaded(); }));
    look(QStringLiteral("review_sheet"));
    // The switch goes first and the name after it, the order in which a person would make a new
    // folder.
    sheet->placement().newFolderSwitch()->click();
    WidgetDriver::type(sheet->placement().newFolderName(), QStringLiteral("From Anna"));
    look(QStringLiteral("review_sheet_new_folder"));
}

// Both sheets use the same host, so the first is dismissed before the second is presented. The
// second is opened with the wrong-password text, as after a failed try.
TEST_F(SharingScreenshots, TheSharePasswordSheets) {
    present(new SetSharePasswordSheet);
    look(QStringLiteral("share_file_set_password"));
    host->topSheet()->dismiss();
    present(new EnterSharePasswordSheet(ShareFileTexts::kWrongPassword));
    look(QStringLiteral("share_file_enter_password"));
}

// The QR page is a page and not a sheet, so it gets a navigator in a host of its own and leaves
// the fixture's host unused.
TEST_F(SharingScreenshots, TheQrPage) {
    flow->address = QrReceiveAddress{.hosts = {"192.168.1.20"}, .port = 40123};
    auto* navigator = new PageNavigator(new QWidget);
    SheetHost page(navigator);
    WidgetDriver::show(page, QSize(480, 820));
    auto* screen = new QrHandshakeReceiveScreen(flow);
    // The push is detached and not awaited, because the test goes on working while the page is
    // still up.
    detach(navigator, navigator->push<bool>(screen));
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return screen->view() == QrHandshakeReceiveScreen::View::Bootstrap; }));
    WidgetDriver::pump(50ms);
    lookInBothThemes(page, QStringLiteral("qr_receive_waiting"), kSheet);
    // A much longer authentication string than the six digits of the sheet tests, so the page has
    // to fit and show a long one.
    flow->change({.stage = SharingStage::verifying, .authenticationString = "q1O8gY5tn2m3RZqNf4mQk3cX8oWl0yJt6iVbA7sEeKU="});
    WidgetDriver::pump(50ms);
    lookInBothThemes(page, QStringLiteral("qr_receive_code"), kSheet);
}

}  // namespace
}  // namespace ostrel::test
