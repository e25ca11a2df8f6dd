// The send sheet and the incoming sheet through real widgets: what each stage shows and
// which operation each button calls, the keyboard, and the ways out.
#include <gtest/gtest.h>

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <QCoro/QCoroSignal>

#include "application/core/async/detach.h"
#include "application/features/sharing/view/incoming_share_listener.h"
#include "application/features/sharing/view/incoming_share_sheet.h"
#include "application/features/sharing/view/receive_review_sheet.h"
#include "application/features/sharing/view/share_file_flow.h"
#include "application/features/sharing/view/share_sheet.h"
#include "application/features/sharing/view/sharing_sheet_parts.h"
#include "application/shared/secret_ui.h"
#include "tests/application/features/sharing/view/fake_sharing_flow.h"
#include "tests/support/qt/qt_app.h"
#include "tests/support/qt/widget_driver.h"

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;

// The transport is what the picker turns into a row's second line, ShareSheet::kWifi for lan and
// ShareSheet::kBluetooth for bluetooth, so the two helpers differ only there.
FoundDevice lanDevice(const std::string& name) { return FoundDevice{.name = name, .transport = ShareTransport::lan}; }
FoundDevice bleDevice(const std::string& name) {
    return FoundDevice{.name = name, .transport = ShareTransport::bluetooth};
}

// Searches all QLabels below `root` for the whole text, not a part of it. Qt reports a widget as
// visible only when its ancestors are too, so a label on a page that is not showing does not
// count. That lets the tests tell the stages apart. Text on buttons is not a QLabel's and has to
// go through visibleButton.
bool shows(QWidget* root, const QString& text) {
    for (QLabel* label : root->findChildren<QLabel*>()) {
        if (label->isVisible() && label->text() == text) return true;
    }
    return false;
}

// A missing button and a hidden one both give false, so a failure does not tell which of the two
// it was.
bool visibleButton(QWidget* root, const QString& text) {
    QAbstractButton* button = WidgetDriver::button(root, text);
    return button && button->isVisible();
}

// Fixture for both sheets and the listener. A test drives the stage through `flow`, opens a sheet
// over `host` and then reads what the widgets show and what the fake counted. The fake does not
// carry a share forward by itself here: each stage a sheet sees was set by the test.
class SharingSheetTest : public ::testing::Test {
protected:
    SharingSheetTest() {
        qtApp();
        // Made here and not in a member initializer because a QWidget needs the application
        // object, which qtApp() provides first.
        host = std::make_unique<SheetHost>(new QWidget);
        WidgetDriver::show(*host, QSize(560, 760));
    }

    // Builds the sheet on the shared fake, with any further constructor arguments after it, and
    // presents it over the host's content. The short pump lets the event loop show it before the
    // test clicks or sends keys. The returned pointer is only good while the sheet is open.
    template <class S, class... A>
    S* open(A&&... args) {
        auto* sheet = new S(flow, std::forward<A>(args)...);
        answer = host->present(sheet, host->content());
        WidgetDriver::pump(20ms);
        return sheet;
    }
    // Waits for the whole stack to empty, not just for the top sheet to go, so it also proves that
    // a sheet underneath has closed.
    bool closed() { return WidgetDriver::waitUntil([&] { return host->sheetCount() == 0; }); }

    // Members are destroyed in reverse order: the answer, then the host with its sheets, then this
    // handle on the flow. Keep it declared before `host`, so that the sheets go while the fixture
    // still holds the flow.
    std::shared_ptr<FakeSharingFlow> flow = std::make_shared<FakeSharingFlow>();
    std::unique_ptr<SheetHost> host;
    std::shared_ptr<Answer> answer;
};

// ---- The send sheet ----

TEST_F(SharingSheetTest, TheSendSheetLooksForDevicesOnceShownAndStopsHoweverItCloses) {
    // One pass for each way out: 0 is the Cancel button, 1 is Escape, 2 is Return on the finished
    // share. The fake's counters run on across passes, so each pass compares against the values it
    // started with.
    for (int way = 0; way < 3; ++way) {
        flow->set(SharingState::initial());
        const int stopsBefore = flow->stops;
        const int refreshesBefore = flow->refreshes;
        auto* sheet = open<ShareSheet>(std::vector<std::string>{"a"});
        // The search starts from the event loop once the sheet is up, so it is waited for and not
        // read straight after opening.
        EXPECT_TRUE(WidgetDriver::waitUntil([&] { return flow->refreshes == refreshesBefore + 1; }));
        if (way == 0) WidgetDriver::button(sheet, ShareSheet::kCancel)->click();
        if (way == 1) QTest::keyClick(sheet, Qt::Key_Escape);
        if (way == 2) {
            flow->change({.stage = SharingStage::done});
            QTest::keyClick(sheet, Qt::Key_Return);  // presses "Done"
        }
        EXPECT_TRUE(closed()) << way;
        EXPECT_TRUE(WidgetDriver::waitUntil([&] { return flow->stops == stopsBefore + 1; })) << way;
    }
}

TEST_F(SharingSheetTest, ThePickerListsTheDevicesInOrderAndRefreshes) {
    flow->change({.stage = SharingStage::discovering});
    auto* sheet = open<ShareSheet>(std::vector<std::string>{"a"});
    EXPECT_EQ(sheet->view(), ShareSheet::View::Picker);
    EXPECT_TRUE(sheet->picker().lookingView()->isVisible());
    EXPECT_TRUE(shows(sheet, ShareSheet::kLooking));
    EXPECT_TRUE(shows(sheet, ShareSheet::kTitle));
    // Only a share file carries attachments, and the picker says so before anything goes.
    EXPECT_TRUE(shows(sheet, ShareSheet::kNoAttachments));

    // Only the peers are named in this change and the stage stays as it was, so the list alone
    // makes the looking view give way to the rows.
    flow->change({.peers = std::vector<FoundDevice>{lanDevice("Desktop"), bleDevice("Phone")}});
    EXPECT_FALSE(sheet->picker().lookingView()->isVisible());
    const QList<ListRow*> rows = sheet->picker().deviceRows();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0]->text(), QStringLiteral("Desktop"));
    EXPECT_EQ(rows[0]->subtitle(), ShareSheet::kWifi);
    EXPECT_EQ(rows[1]->text(), QStringLiteral("Phone"));
    EXPECT_EQ(rows[1]->subtitle(), ShareSheet::kBluetooth);

    // Opening the sheet refreshes as well, so the click is measured from the count at this moment
    // and not from zero.
    const int refreshes = flow->refreshes;
    sheet->picker().refreshButton()->click();
    EXPECT_TRUE(WidgetDriver::waitUntil([&] { return flow->refreshes == refreshes + 1; }));
    EXPECT_EQ(sheet->picker().refreshButton()->toolTip(), ShareSheet::kRefresh);
    // Other stages that are not the share's own keep the picker.
    for (SharingStage stage : {SharingStage::idle, SharingStage::connecting, SharingStage::incomingRequest,
                               SharingStage::reviewing}) {
        // The peers found above are still in the state, so these stages are checked with a filled
        // picker.
        flow->change({.stage = stage});
        EXPECT_EQ(sheet->view(), ShareSheet::View::Picker);
    }
}

// A second tap while the first connection runs would start a second session and leave
// the first one's channel and key behind.
TEST_F(SharingSheetTest, TapsWhileAConnectionRunsAreIgnored) {
    // Holds the connection open: the coroutine below waits for this timer's timeout, and the timer
    // is not started until the test wants the connection to end. Until then the sheet has a
    // connect call in flight.
    QTimer gate;
    gate.setSingleShot(true);
    flow->onConnect = [&gate]() -> QCoro::Task<> { co_await qCoro(&gate, &QTimer::timeout); };
    flow->change({.stage = SharingStage::discovering, .peers = std::vector<FoundDevice>{lanDevice("Desktop"), lanDevice("Laptop")}});
    auto* sheet = open<ShareSheet>(std::vector<std::string>{"a", "b"});
    QList<ListRow*> rows = sheet->picker().deviceRows();
    ASSERT_EQ(rows.size(), 2);
    WidgetDriver::click(rows[0]);
    // The picker stays up in this stage, so the rows can still be tapped. One tap goes to the same
    // device and one to another; neither may reach the flow.
    flow->change({.stage = SharingStage::connecting});
    WidgetDriver::click(rows[0]);
    WidgetDriver::click(rows[1]);
    EXPECT_TRUE(sheet->connecting());
    ASSERT_EQ(flow->connects.size(), 1u);
    EXPECT_EQ(flow->connects[0].first.name, "Desktop");
    // The sheet passes on the full selection it was opened with, in the same order.
    EXPECT_EQ(flow->connects[0].second, (std::vector<std::string>{"a", "b"}));

    // Once that session has ended (failed, say), a device can be picked again.
    flow->change({.stage = SharingStage::discovering});
    // A zero timeout fires on the next turn of the event loop and resumes the waiting coroutine.
    // The sheet's connecting() falls back only after that, hence the wait before the next tap.
    gate.start(0);
    EXPECT_TRUE(WidgetDriver::waitUntil([&] { return !sheet->connecting(); }));
    WidgetDriver::click(sheet->picker().deviceRows()[1]);
    EXPECT_EQ(flow->connects.size(), 2u);
    gate.start(0);
}

TEST_F(SharingSheetTest, TheCodeCheckShowsTheDigitsAndTakesTheUsersAnswer) {
    auto* sheet = open<ShareSheet>(std::vector<std::string>{"a"});
    flow->change({.stage = SharingStage::verifying});
    EXPECT_EQ(sheet->view(), ShareSheet::View::Verify);
    // The stage can arrive before the code and the peer's details. The digits are then empty, and
    // the peer line uses the fallback name with nothing after its separator.
    EXPECT_TRUE(sheet->digits()->digits().isEmpty());
    EXPECT_EQ(sheet->peerLine(), QStringLiteral("Unknown device \u00B7 "));
    flow->change({.authenticationString = "482913", .peerName = "Laptop", .peerFingerprint = "ABCD-EF01-2345-6789"});
    EXPECT_TRUE(shows(sheet, ShareSheet::kCheckTitle));
    EXPECT_TRUE(shows(sheet, ShareSheet::kCheckText));
    EXPECT_EQ(sheet->digits()->digits(), QStringLiteral("482913"));
    EXPECT_EQ(sheet->peerLine(), QStringLiteral("Laptop \u00B7 ABCD-EF01-2345-6789"));

    // The fake only records the answer and leaves the stage at verifying, so the same page can
    // take a second one. The order matters for the comparison below: differing gives false,
    // matching gives true.
    WidgetDriver::button(sheet, ShareSheet::kDiffer)->click();
    QTest::keyClick(sheet, Qt::Key_Return);  // "They match" is the page's main button
    EXPECT_TRUE(WidgetDriver::waitUntil([&] { return flow->answers.size() == 2; }));
    EXPECT_EQ(flow->answers, (std::vector<bool>{false, true}));
}

TEST_F(SharingSheetTest, SendingSentAndFailedViews) {
    auto* sheet = open<ShareSheet>(std::vector<std::string>{"a"});
    flow->change({.stage = SharingStage::transferring});
    EXPECT_EQ(sheet->view(), ShareSheet::View::Sending);
    EXPECT_TRUE(shows(sheet, ShareSheet::kSending));
    EXPECT_EQ(sheet->progress()->maximum(), 0);  // nothing counted yet: runs without a range
    flow->change({.progress = 0.5});
    // Compares a ratio so that the bar's scale is left open: with a maximum of 100, a progress of
    // 0.5 has to give 50, and 50 * 2 is 100.
    EXPECT_EQ(sheet->progress()->value() * 2, sheet->progress()->maximum());

    flow->change({.stage = SharingStage::done, .progress = 1.0});
    EXPECT_EQ(sheet->view(), ShareSheet::View::Sent);
    EXPECT_TRUE(shows(sheet, ShareSheet::kSent));
    EXPECT_TRUE(visibleButton(sheet, ShareSheet::kDone));
    EXPECT_FALSE(sheet->sentNote()->isVisible());
    // An error in the done stage is a remark on a share that went through, so it appears as a note
    // and the view stays Sent.
    flow->change({.error = "2 items could not be read and were not sent."});
    EXPECT_TRUE(sheet->sentNote()->isVisible());
    EXPECT_EQ(sheet->sentNote()->text(), QStringLiteral("2 items could not be read and were not sent."));
    // Replaces the whole state, because a change keeps the fields it does not name. Without this
    // the note's text would still be the error when the stage turns to failed, and the fallback
    // text below would never be seen.
    flow->set(SharingState::initial().copyWith({.stage = SharingStage::done}));

    flow->change({.stage = SharingStage::failed});
    EXPECT_EQ(sheet->view(), ShareSheet::View::Failed);
    EXPECT_TRUE(shows(sheet, ShareSheetTexts::kStopped));
    // With no error in the state the failed view shows a general text; once there is one, it is
    // shown word for word.
    EXPECT_EQ(sheet->failedView()->error(), ShareSheetTexts::kSomethingWrong);
    flow->change({.error = "Could not connect: refused"});
    EXPECT_EQ(sheet->failedView()->error(), QStringLiteral("Could not connect: refused"));
    WidgetDriver::button(sheet, ShareSheetTexts::kClose)->click();
    EXPECT_TRUE(closed());
}

TEST_F(SharingSheetTest, ExtractAsFileAsksForAPasswordAndClosesTheSheetWhenItEnds) {
    auto* sheet = open<ShareSheet>(std::vector<std::string>{"a"});
    sheet->picker().extractButton()->click();
    // The password sheet comes up on top of the send sheet, which stays open underneath, so two
    // are counted.
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return qobject_cast<SetSharePasswordSheet*>(host->topSheet()); }));
    EXPECT_EQ(host->sheetCount(), 2);
    // Only the password sheet is cancelled here. The send sheet has to follow by itself, since
    // closed() waits for both to be gone.
    WidgetDriver::button(host->topSheet(), SetSharePasswordSheet::kCancel)->click();
    EXPECT_TRUE(closed());
}

// ---- The incoming sheet ----

TEST_F(SharingSheetTest, TheRequestIsAcceptedOnceOrDeclined) {
    flow->change({.stage = SharingStage::incomingRequest});
    auto* sheet = open<IncomingShareSheet>();
    EXPECT_EQ(sheet->view(), IncomingShareSheet::View::Request);
    EXPECT_TRUE(shows(sheet, IncomingShareSheet::kRequestTitle));
    EXPECT_TRUE(shows(sheet, IncomingShareSheet::kRequestText));
    // The request page has Decline as its way out, so the separate close button is hidden until a
    // later stage.
    EXPECT_FALSE(sheet->closeButton()->isVisible());
    // Return presses the main button, Accept, and the click right after it is a second try. Only
    // one may reach the flow.
    QTest::keyClick(sheet, Qt::Key_Return);
    WidgetDriver::button(sheet, IncomingShareSheet::kAccept)->click();
    EXPECT_TRUE(WidgetDriver::waitUntil([&] { return flow->acceptedConnections == 1; }));
    // A second accept could still be on its way when the count first reaches 1, so it gets a
    // moment to show up before the count is read again.
    WidgetDriver::pump(20ms);
    EXPECT_EQ(flow->acceptedConnections, 1);
    EXPECT_EQ(sheet->view(), IncomingShareSheet::View::Request);
    EXPECT_EQ(host->sheetCount(), 1);

    // The way out depends on whether this sheet has accepted: after accepting, dismissing it
    // declines the payload; before that, Decline refuses the connection.
    host->topSheet()->dismiss();
    EXPECT_TRUE(closed());
    // Accepted: the session is what ends.
    EXPECT_EQ(flow->declinedConnections, 0);
    EXPECT_EQ(flow->declinedPayloads, 1);

    // A new sheet starts as not accepted, even on the same flow, so declining here counts as a
    // refused connection.
    flow->change({.stage = SharingStage::incomingRequest});
    auto* again = open<IncomingShareSheet>();
    WidgetDriver::button(again, IncomingShareSheet::kDecline)->click();
    EXPECT_TRUE(closed());
    EXPECT_EQ(flow->declinedConnections, 1);
}

TEST_F(SharingSheetTest, EachStageOfTheIncomingShareHasItsView) {
    flow->change({.stage = SharingStage::incomingRequest});
    auto* sheet = open<IncomingShareSheet>();
    flow->change({.stage = SharingStage::connecting});
    EXPECT_EQ(sheet->view(), IncomingShareSheet::View::Connecting);
    EXPECT_TRUE(shows(sheet, IncomingShareSheet::kConnecting));
    EXPECT_TRUE(sheet->closeButton()->isVisible());

    flow->change({.stage = SharingStage::verifying, .authenticationString = "104822"});
    EXPECT_EQ(sheet->view(), IncomingShareSheet::View::Code);
    EXPECT_TRUE(shows(sheet, IncomingShareSheet::kCodeTitle));
    EXPECT_TRUE(shows(sheet, IncomingShareSheet::kWaiting));
    EXPECT_EQ(sheet->digits()->digits(), QStringLiteral("104822"));
    // Here the line is the name alone, or the fallback, without the separator and fingerprint that
    // the send sheet adds.
    EXPECT_EQ(sheet->peerLine(), ShareSheetTexts::kUnknownDevice);
    flow->change({.peerName = "Desk"});
    EXPECT_EQ(sheet->peerLine(), QStringLiteral("Desk"));
    EXPECT_TRUE(sheet->closeButton()->isVisible());

    flow->change({.stage = SharingStage::transferring, .progress = 0.25});
    EXPECT_EQ(sheet->view(), IncomingShareSheet::View::Receiving);
    EXPECT_TRUE(shows(sheet, IncomingShareSheet::kReceiving));
    // The same ratio check as for sending: 0.25 of a maximum of 100 is 25, and 25 * 4 is 100.
    EXPECT_EQ(sheet->progress()->value() * 4, sheet->progress()->maximum());

    flow->change({.stage = SharingStage::failed, .error = "the connection dropped"});
    EXPECT_EQ(sheet->view(), IncomingShareSheet::View::Failed);
    EXPECT_EQ(sheet->failedView()->error(), QStringLiteral("the connection dropped"));
    // The failed view brings its own Close as the main button, which Return presses, so the other
    // close button is not shown.
    EXPECT_FALSE(sheet->closeButton()->isVisible());
    QTest::keyClick(sheet, Qt::Key_Return);  // "Close"
    EXPECT_TRUE(closed());
}

TEST_F(SharingSheetTest, TheIncomingSheetGivesWayOnceTheShareMovesOn) {
    for (SharingStage stage : {SharingStage::reviewing, SharingStage::idle, SharingStage::done}) {
        // The previous pass leaves the stage at verifying, so each pass starts again from a clean
        // state.
        flow->set(SharingState::initial());
        flow->change({.stage = SharingStage::incomingRequest});
        // Both kinds of decline are added up, so a wrong call of either kind changes the sum.
        const int declined = flow->declinedConnections + flow->declinedPayloads;
        open<IncomingShareSheet>();
        flow->change({.stage = SharingStage::verifying});
        flow->change({.stage = stage});
        EXPECT_TRUE(closed());
        // Later changes are not its own, and leaving by itself ends nothing.
        flow->change({.stage = SharingStage::verifying});
        // That something does not happen cannot be waited for, so the event loop runs for a fixed
        // while before the checks.
        WidgetDriver::pump(20ms);
        EXPECT_EQ(host->sheetCount(), 0);
        EXPECT_EQ(flow->declinedConnections + flow->declinedPayloads, declined);
    }
}

// A sender that vanishes without a word leaves the stage where it was: the sheet has a
// way out, and gives up by itself after a quiet spell.
TEST_F(SharingSheetTest, TheCodeViewCanBeClosedAndTimesOutWhenTheSenderIsGone) {
    flow->change({.stage = SharingStage::verifying, .authenticationString = "555111"});
    // The argument is how long the sheet stays without news before it gives up. Ten seconds is far
    // longer than this step takes, so it is the button that closes the sheet.
    auto* sheet = open<IncomingShareSheet>(std::chrono::milliseconds(10'000));
    WidgetDriver::button(sheet, ShareSheetTexts::kClose)->click();
    EXPECT_TRUE(closed());
    // This sheet opened past the request and never accepted anything itself, yet closing it still
    // ends the session through the payload.
    EXPECT_EQ(flow->declinedPayloads, 1);

    // Progress keeps it waiting...
    flow->change({.stage = SharingStage::verifying, .authenticationString = "555111"});
    auto* waiting = open<IncomingShareSheet>(std::chrono::milliseconds(10'000));
    EXPECT_TRUE(waiting->quietTimer().isActive());
    WidgetDriver::pump(1000ms);
    flow->change({.stage = SharingStage::transferring, .progress = 0.5});
    // After a second of pumping, a timer left alone would have at most about 9,000 ms of its
    // 10,000 left. More than 9,300 therefore shows that the change restarted it, and leaves some
    // 700 ms of slack for a slow machine.
    EXPECT_GT(waiting->quietTimer().remainingTime(), 9'300);
    waiting->dismiss();
    ASSERT_TRUE(closed());
    EXPECT_EQ(flow->declinedPayloads, 2);

    // ...silence does not.
    flow->change({.stage = SharingStage::verifying, .authenticationString = "555111"});
    // No change follows, so the 50 ms run out and the sheet closes itself. This ends the session
    // just as closing by hand does, and a snack message tells the user why the sheet went away.
    open<IncomingShareSheet>(std::chrono::milliseconds(50));
    EXPECT_TRUE(closed());
    EXPECT_EQ(flow->declinedPayloads, 3);
    EXPECT_EQ(snackText(host->content()), IncomingShareSheet::kSenderGone);
}

// ---- The screen's listener ----

TEST_F(SharingSheetTest, TheScreenOpensTheIncomingSheetThenTheReviewOnce) {
    auto* listener = new IncomingShareListener(flow, host->content());
    flow->change({.stage = SharingStage::incomingRequest});
    // The cast gives null for no sheet and for a sheet of another type, so the wait ends only when
    // the expected one is on top.
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return qobject_cast<IncomingShareSheet*>(host->topSheet()); }));
    flow->change({.stage = SharingStage::verifying});
    flow->change({.stage = SharingStage::incomingRequest});  // not a second sheet
    WidgetDriver::pump(20ms);
    EXPECT_EQ(host->sheetCount(), 1);

    link::SharePayload payload;
    payload.nodes.push_back(link::ShareNode{.name = "Bank", .type = link::ShareNode::kSecret});
    // The stage and the payload to review arrive in one change, so the listener has the content at
    // hand when it opens the review.
    flow->change({.stage = SharingStage::reviewing, .incoming = std::make_shared<const link::SharePayload>(payload)});
    // The incoming sheet gives way and the review takes its place.
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return qobject_cast<ReceiveReviewSheet*>(host->topSheet()); }));
    EXPECT_EQ(host->sheetCount(), 1);
    EXPECT_TRUE(listener->reviewOpen());
    // The listener may notice the end of the incoming sheet a little after the review is up, so
    // this flag is waited for and not read at once.
    EXPECT_TRUE(WidgetDriver::waitUntil([&] { return !listener->incomingOpen(); }));
    // The stage leaves reviewing and comes back while the review is open. That must not put a
    // second review over the first.
    flow->change({.stage = SharingStage::transferring});
    flow->change({.stage = SharingStage::reviewing});
    WidgetDriver::pump(20ms);
    EXPECT_EQ(host->sheetCount(), 1);

    // Nothing opens over a screen that is not shown.
    host->topSheet()->dismiss();
    ASSERT_TRUE(closed());
    // Only the content is hidden, which is the widget the listener was given. The change below is
    // the same one that opened the review earlier, so the hidden screen is what makes the
    // difference.
    host->content()->hide();
    flow->change({.stage = SharingStage::reviewing, .incoming = std::make_shared<const link::SharePayload>(payload)});
    WidgetDriver::pump(20ms);
    EXPECT_EQ(host->sheetCount(), 0);
}

}  // namespace
}  // namespace ostrel::test
