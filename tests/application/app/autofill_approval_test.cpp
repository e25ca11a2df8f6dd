// The autofill approval as the whole program shows it: the holder follows the session,
// and its dialog opens on the window's sheet layer, under the privacy cover.

#include "application/app/providers/autofill_provider.h"
#include "application/data/autofill/autofill_server.h"
#include "application/features/autofill/controller/autofill.h"
#include "application/features/autofill/view/autofill_approval_host.h"
#include "application/features/autofill/view/autofill_approval_sheet.h"
#include "application/shell/lifecycle/privacy_screen.h"
#include "application/shell/settings/settings.h"
#include "tests/application/app/app_fixture.h"
#include "tests/support/qt/screenshot.h"
#include "tests/support/qt/sight.h"

#include <QAbstractButton>
#include <QLabel>

#include <filesystem>

namespace ostrel::autofill_approval_test {

using test::lookAt;
using test::WidgetDriver;

// Runs over the fixture's full window and drives the approval from both ends: requests go straight
// to the holder, and answers come from clicks on the dialog or from the session closing.
class AutofillApprovalTest : public test::AppFixture {
protected:
    std::filesystem::path portFile() const { return appData.dataHome() / ".ostrel" / "autofill.port"; }
    std::shared_ptr<Autofill> autofill() { return container.read(autofillProvider); }

    // Puts a fill request before the user, recording the answer it gets.
    PendingApproval ask(const std::string& entry, std::optional<bool>& answered) {
        // The callback writes through a reference, so the caller's optional has to outlive the
        // request. Only the first answer is kept; an empty optional means that nothing has been
        // decided yet.
        const PendingApproval approval("https://mail.example.com", entry, "Password", "Browser",
                                       [&answered](bool approved) {
                                           if (!answered) answered = approved;
                                       });
        autofill()->prompt(approval);
        return approval;
    }

    // Null when no sheet is open or the top one is of another type, because qobject_cast gives
    // null for both; the waits below poll on that.
    AutofillApprovalSheet* dialog() {
        Sheet* top = app->sheets()->topSheet();
        return qobject_cast<AutofillApprovalSheet*>(top);
    }
};

TEST_F(AutofillApprovalTest, UnlockingStartsTheServerAndLockingStopsIt) {
    ASSERT_TRUE(openVault());
    // The file may appear some time after unlocking, so the test polls for it before it looks at
    // the server.
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return std::filesystem::exists(portFile()); }));
    ASSERT_NE(autofill()->server(), nullptr);
    EXPECT_TRUE(autofill()->server()->isListening());

    // Session first, then lock state, the same order in which the fixture's unlock() sets them.
    container.read(sessionProvider)->close();
    container.read(lockProvider)->lock(false, std::nullopt);
    EXPECT_TRUE(WidgetDriver::waitUntil([&] { return !std::filesystem::exists(portFile()); }));
    EXPECT_EQ(autofill()->server(), nullptr);
}

TEST_F(AutofillApprovalTest, TheDialogAsksOnceAndIsHiddenByThePrivacyCover) {
    ASSERT_TRUE(openVault());
    std::optional<bool> answered;
    ask("Mail", answered);
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return dialog() && dialog()->isVisible(); }));
    // Collected once from all labels, however deeply nested, so the checks depend on the wording
    // and not on the layout.
    const auto texts = [&] {
        QStringList all;
        for (QLabel* label : dialog()->findChildren<QLabel*>()) all << label->text();
        return all;
    }();
    EXPECT_TRUE(texts.contains(AutofillApprovalSheet::kTitle));
    EXPECT_TRUE(texts.contains(QStringLiteral("Browser is asking for a value from your vault.")));
    EXPECT_TRUE(texts.contains(QStringLiteral("https://mail.example.com")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Mail")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Password")));
    EXPECT_TRUE(texts.contains(AutofillApprovalSheet::kWarning));
    QLabel* site = dialog()->findChild<QLabel*>(QStringLiteral("approvalSite"));
    ASSERT_NE(site, nullptr);
    EXPECT_TRUE(site->font().bold());
    // Either the font asks for a fixed pitch, or the font Qt actually resolved has one.
    EXPECT_TRUE(site->font().fixedPitch() || QFontInfo(site->font()).fixedPitch());
    // The dialog's own texts are readable; the screen behind lies under the scrim.
    lookAt(*dialog(), QStringLiteral("autofill_approval_dialog"), test::LookFor{.backdrop = false});
    test::saveScreenshot(*app, QStringLiteral("autofill_approval"));

    test::runTask(container.read(settingsProvider)->setThemeMode("dark"));
    // Switching the theme must not close the pending dialog, so it is looked up again after the
    // event loop has run.
    WidgetDriver::pump(std::chrono::milliseconds(120));
    ASSERT_TRUE(dialog() && dialog()->isVisible());
    lookAt(*dialog(), QStringLiteral("autofill_approval_dialog_dark"), test::LookFor{.backdrop = false});
    test::saveScreenshot(*app, QStringLiteral("autofill_approval_dark"));
    EXPECT_LT(test::meanLightness(app->grab().toImage()), 0.35);

    // Behind another window only the cover shows.
    container.read(appLifecycleProvider)->setState(AppLifecycleState::inactive);
    ASSERT_TRUE(app->privacyScreen()->isCovering());
    lookAt(*app, QStringLiteral("autofill_approval_covered"), test::LookFor{.backdrop = false});
    // The reference is a lone cover of the same size. Both grabs are brought to one pixel format
    // before they are compared, so a single differing pixel of the dialog showing through would
    // fail the test.
    PrivacyShield bare;
    bare.resize(app->size());
    EXPECT_EQ(app->grab().toImage().convertToFormat(QImage::Format_ARGB32),
              bare.grab().toImage().convertToFormat(QImage::Format_ARGB32));
    container.read(appLifecycleProvider)->setState(AppLifecycleState::resumed);

    // A click beside the dialog decides nothing; "Fill once" does.
    WidgetDriver::click(app->sheets(), QPoint(5, 5));
    // Pending events run first, so an answer or a close set off by the click would show in the two
    // checks.
    WidgetDriver::pump();
    ASSERT_TRUE(dialog());
    EXPECT_FALSE(answered);
    WidgetDriver::click(WidgetDriver::button(dialog(), AutofillApprovalSheet::kFillOnce));
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return answered.has_value(); }));
    EXPECT_TRUE(*answered);
    EXPECT_FALSE(autofill()->state());
}

TEST_F(AutofillApprovalTest, EachRequestGetsItsOwnDialogInTurn) {
    ASSERT_TRUE(openVault());
    std::optional<bool> first;
    std::optional<bool> second;
    ask("Mail", first);
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return dialog() != nullptr; }));
    ask("Bank", second);
    // Gives the second request time to open a sheet of its own; the count has to stay at one, with
    // the first entry still showing.
    WidgetDriver::pump(std::chrono::milliseconds(20));
    EXPECT_EQ(app->sheets()->sheetCount(), 1);
    ASSERT_NE(dialog()->findChild<QLabel*>(QStringLiteral("approvalEntry")), nullptr);
    EXPECT_EQ(dialog()->findChild<QLabel*>(QStringLiteral("approvalEntry"))->text(), QStringLiteral("Mail"));

    WidgetDriver::click(WidgetDriver::button(dialog(), AutofillApprovalSheet::kFillOnce));
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return first.has_value(); }));
    EXPECT_TRUE(*first);
    EXPECT_FALSE(second);
    // Waiting for just any dialog would not do, as the first one may still be closing; the entry's
    // text tells the two apart.
    ASSERT_TRUE(WidgetDriver::waitUntil([&] {
        return dialog() && dialog()->findChild<QLabel*>(QStringLiteral("approvalEntry"))->text() == "Bank";
    }));
    WidgetDriver::click(WidgetDriver::button(dialog(), AutofillApprovalSheet::kDecline));
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return second.has_value(); }));
    EXPECT_FALSE(*second);
    EXPECT_TRUE(WidgetDriver::waitUntil([&] { return dialog() == nullptr; }));
}

TEST_F(AutofillApprovalTest, LockingWhileTheDialogShowsDeclinesAndClosesIt) {
    ASSERT_TRUE(openVault());
    std::optional<bool> answered;
    ask("Mail", answered);
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return dialog() != nullptr; }));
    // Only the session is closed and the lock state is left alone, so the decline has to follow
    // from the session. The answer is checked without waiting and must be there when close()
    // returns, while the dialog may take some turns of the event loop to go.
    container.read(sessionProvider)->close();
    EXPECT_EQ(answered, false);
    EXPECT_FALSE(autofill()->state());
    EXPECT_TRUE(WidgetDriver::waitUntil([&] { return dialog() == nullptr; }));
}

}  // namespace ostrel::autofill_approval_test
