// The pairing view's stage per phase, on both devices, over a bare state holder: what
// each stage says, that each control calls the run, and that typing survives new states
// of the same phase.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "application/features/pairing/view/confirm_add_view.h"
#include "application/features/pairing/view/pairing_stage_back.h"
#include "application/features/pairing/view/pairing_stages.h"
#include "application/features/pairing/view/pairing_start.h"
#include "application/features/pairing/view/pairing_view.h"
#include "application/features/pairing/view/show_qr_view.h"
#include "tests/support/qt/qt_app.h"
#include "tests/support/qt/widget_driver.h"

namespace ostrel::test {
namespace {

using Phase = PairingPhase;
using Status = link::ConnectStatus;

// A run the test moves by hand, counting what the view asks of it.
struct FakeRun {
    // Shared between this run and the view: set publishes into it, and the view reads its state
    // from it.
    std::shared_ptr<PairingStateHolder> holder = std::make_shared<PairingStateHolder>();
    // Keyed by action name. Reading a name that was never called gives 0, so a missed call shows
    // up as a plain count mismatch.
    std::map<std::string, int> calls;
    std::vector<QString> codes;
    // Read each time submitCode runs, so a test can change the answer between two tries;
    // passwordOpens works the same way for completeJoin.
    bool codeMatches = false;
    bool passwordOpens = false;
    int done = 0;

    // The lambdas keep a pointer to this run, so it must outlive the view and stay where it is.
    // Each test declares the run before its view for that reason.
    PairingActions actions() {
        PairingActions a;
        a.joinAuto = [this] { ++calls["joinAuto"]; };
        a.retry = [this] { ++calls["retry"]; };
        a.accept = [this] { ++calls["accept"]; };
        a.cancel = [this] { ++calls["cancel"]; };
        // One action is split into two keys, so a test can tell which answer was given and not
        // just that one was.
        a.answerReplace = [this](bool replace) { ++calls[replace ? "replace" : "keep"]; };
        a.showQr = [this](bool joining) { ++calls[joining ? "showQr(joining)" : "showQr(adding)"]; };
        // Records the code before answering, so even a refused code can be checked afterwards. It
        // never suspends, so the answer is ready at once.
        a.submitCode = [this](QString code) -> QCoro::Task<bool> {
            codes.push_back(code);
            co_return codeMatches;
        };
        a.completeJoin = [this](QString, QString) -> QCoro::Task<bool> { co_return passwordOpens; };
        // Radios are reported as ready here, so pressing Search leads straight on to joinAuto.
        a.ensureRadios = [](QWidget*) -> QCoro::Task<bool> { co_return true; };
        a.deviceName = []() -> QCoro::Task<QString> { co_return QStringLiteral("DESKTOP 7Q2K"); };
        return a;
    }
    // Publishes and then runs the event loop, so that when this returns the view has had its
    // chance to react and the test can check it directly.
    void set(PairingState state) {
        holder->publish(std::move(state));
        WidgetDriver::pump();
    }
};

QStringList labels(QWidget* root) {
    QStringList texts;
    for (QLabel* label : root->findChildren<QLabel*>()) {
        // Visibility is judged relative to root, so this also works for a view that was never
        // shown on screen, as in the attempt-row test. Labels hidden inside the view are still
        // left out.
        if (label->isVisibleTo(root) && !label->text().isEmpty()) texts << label->text();
    }
    return texts;
}

bool offers(QWidget* root, const QString& name) {
    QAbstractButton* button = WidgetDriver::button(root, name);
    // A button that does not exist counts as not offered, so callers need no null check of their
    // own.
    return button && button->isVisibleTo(root);
}

// Fields other than the phase and the side keep their defaults; a test sets what its case needs on
// the returned state.
PairingState at(Phase phase, bool joiner) {
    PairingState state;
    state.phase = phase;
    state.isJoiner = joiner;
    return state;
}

// One row of the stage table. The texts and buttons are a minimum, so other ones on the stage do
// not fail the row. With an empty press nothing is clicked and calls is ignored.
struct StageCase {
    const char* name;
    bool joining;
    PairingState state;
    QStringList says;         // texts shown, among others
    QStringList buttons;      // buttons offered, among others
    QString press;            // one to press
    std::string calls;        // what it asks of the run
};

TEST(PairingView, EachPhaseShowsItsStage) {
    qtApp();
    PairingState searching = at(Phase::connecting, true);
    // One way still trying and one failed, so the list has to show both "Trying…" and
    // "Unavailable".
    searching.transports = {{PairingTransport::bluetooth, Status::trying}, {PairingTransport::wifi, Status::failed}};
    // The same attempts with an error added: while connecting, the error is shown as progress text
    // and does not lead to the failed stage.
    PairingState retrying = searching;
    retrying.error = QStringLiteral("Connection lost \u2014 reconnecting (try 3 of 4)\u2026");
    PairingState overWifi = at(Phase::connecting, true);
    // Sets the single chosen transport and leaves the list of attempts empty, which is what
    // selects "Connecting over Wi-Fi…" over the attempt list.
    overWifi.transport = PairingTransport::wifi;
    PairingState showCode = at(Phase::showCode, true);
    showCode.code = QStringLiteral("482 913");
    showCode.peerName = QStringLiteral("Desk PC");
    PairingState enterCode = at(Phase::enterCode, false);
    enterCode.peerName = QStringLiteral("Travel laptop");
    PairingState confirm = at(Phase::confirmAdd, false);
    confirm.peerName = QStringLiteral("Travel laptop");
    // Differs from confirm only in replacesDevice. That one field turns the plain question into a
    // warning, and the buttons then answer "replace" or "keep" in place of "accept" or "cancel".
    PairingState replace = confirm;
    replace.replacesDevice = QStringLiteral("Old laptop");
    PairingState failed = at(Phase::failed, true);
    failed.error = QStringLiteral("Couldn't reach your other device.");

    // The phase alone does not choose the stage. Connecting appears in five rows, told apart by
    // the side, the transport, the list of attempts and the error. Cancel also differs by row: it
    // calls cancel while searching but "keep" when a replacement is refused.
    const std::vector<StageCase> cases = {
        {"joining start", true, at(Phase::idle, true), {PairingStart::kJoiningTitle}, {PairingStart::kSearch},
         PairingStart::kSearch, "joinAuto"},
        {"adding start", false, at(Phase::idle, false), {PairingStart::kAddingTitle}, {PairingStart::kPairByQr}, {}, ""},
        {"searching, nothing reported yet", true, at(Phase::connecting, true), {PairingView::kLooking}, {"Cancel"},
         "Cancel", "cancel"},
        {"adding, waiting for a link", false, at(Phase::connecting, false), {PairingView::kWaiting}, {"Cancel"}, {}, ""},
        {"connecting over Wi-Fi after a scan", true, overWifi, {"Connecting over Wi-Fi\u2026"}, {}, {}, ""},
        {"attempts", true, searching, {AttemptsStage::kTitle, "Wi-Fi", "Unavailable", "Bluetooth", "Trying\u2026"},
         {AttemptsStage::kQr}, AttemptsStage::kQr, "showQr(joining)"},
        {"attempts while retrying", true, retrying, {"Connection lost \u2014 reconnecting (try 3 of 4)\u2026"}, {}, {},
         ""},
        {"QR", false, at(Phase::showingQr, false), {ShowQrView::kTitle, ShowQrView::kWaiting}, {"Cancel"}, "Cancel",
         "cancel"},
        {"confirm", false, confirm, {"Add Travel laptop?"}, {ConfirmAddView::kAdd}, ConfirmAddView::kAdd, "accept"},
        {"confirm a replacement", false, replace, {ConfirmAddView::replaceWarningFor(QStringLiteral("Travel laptop"),
                                                                                     QStringLiteral("Old laptop"))},
         {ConfirmAddView::kReplace}, ConfirmAddView::kReplace, "replace"},
        {"refuse a replacement", false, replace, {}, {"Cancel"}, "Cancel", "keep"},
        {"show code", true, showCode, {ShowCodeStage::kTitle, "482 913", ShowCodeStage::textFor(QStringLiteral("Desk PC"))},
         {"Cancel"}, {}, ""},
        {"enter code", false, enterCode, {EnterCodeStage::kTitle, "Type the code showing on Travel laptop."},
         {EnterCodeStage::kSubmit}, "Cancel", "cancel"},
        {"transferring", false, at(Phase::transferring, false), {PairingView::kCopying}, {}, {}, ""},
        {"master password", true, at(Phase::awaitingPassword, true), {MasterPasswordStage::kTitle},
         {MasterPasswordStage::kOpen}, {}, ""},
        {"done, joining", true, at(Phase::done, true), {DoneStage::kJoined}, {}, {}, ""},
        {"done, adding", false, at(Phase::done, false), {DoneStage::kAdded}, {DoneStage::kDone}, {}, ""},
        {"failed", true, failed, {"Couldn't reach your other device."}, {FailedStage::kRetry, FailedStage::kOtherWay},
         FailedStage::kRetry, "retry"},
        {"failed, another way", true, at(Phase::failed, true), {FailedStage::kDefaultError}, {}, FailedStage::kOtherWay,
         "cancel"},
    };
    for (const StageCase& c : cases) {
        // Names the row in any failure below, since all rows share the same assertion lines.
        SCOPED_TRACE(c.name);
        // A new run for each row starts the counts from zero, so the check for exactly one call
        // cannot pick up a press from an earlier row.
        FakeRun run;
        // Published before the view exists, so the view has to build the right stage from the
        // state it finds and not only from later changes.
        run.set(c.state);
        PairingView view(c.joining, {}, nullptr, run.holder, run.actions());
        WidgetDriver::show(view, QSize(440, 640));
        // The whole label text has to match, so a label that merely contains the expected words
        // does not count.
        for (const QString& text : c.says) EXPECT_TRUE(labels(&view).contains(text)) << text.toStdString();
        for (const QString& name : c.buttons) EXPECT_TRUE(offers(&view, name)) << name.toStdString();
        if (!c.press.isEmpty()) {
            WidgetDriver::click(WidgetDriver::button(&view, c.press));
            WidgetDriver::pump();
            // Exactly one call: a control that fires twice fails here just as one that does
            // nothing.
            EXPECT_EQ(run.calls[c.calls], 1) << c.calls;
        }
    }
}

TEST(PairingView, AttemptRowsKeepOneOrderWhateverOrderTheWaysReportIn) {
    qtApp();
    FakeRun run;
    PairingState state = at(Phase::connecting, true);
    // Reported as Bluetooth, hotspot, Wi-Fi, but expected on screen as Wi-Fi, Direct hotspot,
    // Bluetooth. Rows that followed the order of the reports would fail.
    state.transports = {{PairingTransport::bluetooth, Status::connected},
                        {PairingTransport::hotspot, Status::failed},
                        {PairingTransport::wifi, Status::failed}};
    run.set(state);
    PairingView view(true, {}, nullptr, run.holder, run.actions());
    QStringList rows;
    for (const QString& text : labels(&view)) {
        // Keeps only the names of the ways, dropping titles and status texts. Wi-Fi Direct is let
        // through although it was not reported, so a row shown for it by mistake would fail the
        // comparison.
        if (text == "Wi-Fi" || text == "Direct hotspot" || text == "Bluetooth" || text == "Wi-Fi Direct") rows << text;
    }
    EXPECT_EQ(rows, (QStringList{"Wi-Fi", "Direct hotspot", "Bluetooth"}));
}

TEST(PairingView, TypingSurvivesNewStatesOfItsPhaseAndGoesWithIt) {
    qtApp();
    FakeRun run;
    PairingState state = at(Phase::enterCode, false);
    state.peerName = QStringLiteral("Travel laptop");
    run.set(state);
    PairingView view(false, {}, nullptr, run.holder, run.actions());
    WidgetDriver::show(view, QSize(440, 640));
    auto* stage = qobject_cast<EnterCodeStage*>(view.stage());
    ASSERT_NE(stage, nullptr);
    // Nothing has been clicked, so the stage must take the focus itself; otherwise a person would
    // have to click before typing.
    EXPECT_TRUE(stage->field()->hasFocus());
    QTest::keyClicks(stage->field(), QStringLiteral("48"));
    run.set(state);  // the same state again
    state.error = QStringLiteral("something");
    run.set(state);  // another state of the same phase
    // The same pointer means the stage was kept and not rebuilt. A rebuilt one would have lost the
    // "48" typed so far.
    EXPECT_EQ(view.stage(), stage);
    EXPECT_EQ(stage->field()->text(), QStringLiteral("48"));

    // Enter submits, with the code typed.
    QTest::keyClicks(stage->field(), QStringLiteral("2 913"));
    // The field held "48" and gained "2 913", so the code sent is "482 913", space included. This
    // is the keypad's Enter key; the password test presses the main Return key.
    QTest::keyClick(stage->field(), Qt::Key_Enter);
    // Comparing the whole list also proves that the code was submitted only once, and not while it
    // was being typed.
    EXPECT_EQ(run.codes, std::vector<QString>{QStringLiteral("482 913")});
    // codeMatches is false, so the code is refused. The mismatch text shows in the stage itself
    // and no phase change is needed.
    EXPECT_EQ(stage->error(), EnterCodeStage::kMismatch);

    run.set(at(Phase::transferring, false));
    // Only the pointer is compared. Once the phase has changed, the old stage may be gone and must
    // not be read through.
    EXPECT_NE(view.stage(), stage);
}

TEST(PairingView, TheQrFollowsEveryNewPayloadWithoutANewStage) {
    qtApp();
    FakeRun run;
    PairingState state = at(Phase::showingQr, true);
    run.set(state);
    PairingView view(true, {}, nullptr, run.holder, run.actions());
    auto* qr = qobject_cast<ShowQrView*>(view.stage());
    ASSERT_NE(qr, nullptr);
    // The phase can come before its payload, so the stage has to stand without a picture until
    // there is a text to draw.
    EXPECT_TRUE(qr->shownImage().isNull());
    state.qrPayload = QStringLiteral("OQH1:{\"p\":1,\"h\":[\"10.0.0.2\"],\"pt\":4000,\"n\":\"0001\"}");
    run.set(state);
    // A new payload goes into the existing stage, so the code is redrawn in place.
    EXPECT_EQ(view.stage(), qr);
    EXPECT_EQ(qr->payload(), *state.qrPayload);
}

TEST(PairingView, AddingCallsOnDoneAsTheRunIsDoneAndJoiningOnceThePasswordOpened) {
    qtApp();
    FakeRun adding;
    int addedDone = 0;
    // Built before any state is published, so this view sees the run move into done as a change.
    PairingView addingView(false, [&] { ++addedDone; }, nullptr, adding.holder, adding.actions());
    adding.set(at(Phase::transferring, false));
    EXPECT_EQ(addedDone, 0);
    adding.set(at(Phase::done, false));
    // Publishing done twice still leaves the count at 1: reaching the phase is what counts, not
    // each state that carries it.
    adding.set(at(Phase::done, false));
    EXPECT_EQ(addedDone, 1);

    FakeRun joining;
    int joinedDone = 0;
    joining.set(at(Phase::awaitingPassword, true));
    PairingView joiningView(true, [&] { ++joinedDone; }, nullptr, joining.holder, joining.actions());
    WidgetDriver::show(joiningView, QSize(440, 640));
    auto* stage = qobject_cast<MasterPasswordStage*>(joiningView.stage());
    ASSERT_NE(stage, nullptr);
    EXPECT_TRUE(stage->passwordField()->hasFocus());
    QTest::keyClicks(stage->passwordField(), QStringLiteral("wrong"));
    QTest::keyClick(stage->passwordField(), Qt::Key_Return);
    // passwordOpens is still false, so completeJoin refuses. The stage stays up with its error,
    // and the done callback must not run.
    EXPECT_EQ(stage->error(), MasterPasswordStage::kWrongPassword);
    EXPECT_EQ(joinedDone, 0);
    // The fake ignores the text it is given, so changing this answer is enough for the second
    // Return to succeed without typing anything new.
    joining.passwordOpens = true;
    QTest::keyClick(stage->passwordField(), Qt::Key_Return);
    // No pump is needed, because the fake's task finishes without waiting.
    EXPECT_EQ(joinedDone, 1);
    // The joining side is told by its master-password stage, not by the phase.
    joining.set(at(Phase::done, true));
    EXPECT_EQ(joinedDone, 1);
}

TEST(PairingView, TheStartChoicesLiveThroughTheIdlePhaseAndClearTheStageBackWhenTheRunStarts) {
    qtApp();
    FakeRun run;
    // Declared before the view so that it is still alive when the view is destroyed.
    PairingStageBack back;
    PairingView view(true, {}, &back, run.holder, run.actions());
    WidgetDriver::show(view, QSize(440, 640));
    WidgetDriver::click(WidgetDriver::button(&view, PairingStart::kPairByQr));
    WidgetDriver::pump();
    auto* start = qobject_cast<PairingStart*>(view.stage());
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(start->stage(), PairingStart::Stage::choose);
    run.set(at(Phase::idle, true));
    // Publishing idle again must not rebuild the start choices, which would throw the person back
    // from choose to the first stage.
    EXPECT_EQ(start->stage(), PairingStart::Stage::choose);
    EXPECT_TRUE(back.canPop());
    WidgetDriver::click(WidgetDriver::button(&view, PairingStart::kShowCode));
    EXPECT_EQ(run.calls["showQr(joining)"], 1);
    // The view now replaces the start stage, so the start pointer is not used again. The back
    // entry made at the choose step has to go too, or the outer screen would offer a step back
    // into choices no longer shown.
    run.set(at(Phase::showingQr, true));
    EXPECT_FALSE(back.canPop());
}

}  // namespace
}  // namespace ostrel::test
