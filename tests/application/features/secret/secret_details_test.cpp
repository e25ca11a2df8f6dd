/*
 * Drives the secret details view and the version history screen with simulated clicks and keys
 * against the fixture's vault, checking what is displayed, what reaches the clipboard and what is
 * recorded in the history. Values pass through three forms: stored, formatted for display and
 * masked; copying has to yield the stored one whichever form is on screen. Clipboard expiry runs
 * on fake timers, so a test moves time forward itself instead of waiting. Vault edits are run to
 * completion and the tree is reloaded and opened before a screen reads from it.
 */
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QToolButton>

#include "application/core/async/detach.h"
#include "application/features/secret/controller/clipboard_guard.h"
#include "application/features/secret/controller/value_mask.h"
#include "application/features/secret/view/delete_sheet.h"
#include "application/features/secret/view/secret_details_view.h"
#include "application/shared/secret_texts.h"
#include "application/features/secret/view/secret_history_screen.h"
#include "application/router/lock.h"
#include "application/shared/secret_ui.h"
#include "domain/keys/key_types.h"
#include "tests/application/features/secret/secret_screen_fixture.h"
#include "tests/support/qt/fake_timers.h"

namespace ostrel::test {
namespace {

using crypto::NodeType;
using domain::KeyTypes;
using domain::SecretField;
using namespace std::chrono_literals;

class SecretDetailsTest : public SecretScreenTest {
protected:
    // The base set-up comes first because the vault objects used below belong to it. The fields
    // are written straight to the repository, behind the tree's back, so the tree must be reloaded
    // and opened again before a view can show them. The tests take only the id from item, which
    // was returned before the fields were written.
    void SetUp() override {
        SecretScreenTest::SetUp();
        lock.unlocked();
        item = add("Card", NodeType::secret, home);
        // The three fields cover different masking and formatting: a password, a card number that
        // is grouped for display and keeps its last four digits when masked, and free text with a
        // label of its own.
        repo->treeWriter().updateNode({SecretField("f0", KeyTypes::byId("password"), "hunter2hunter2"),
                                       SecretField("f1", KeyTypes::byId("card_number"), "4111111111111234"),
                                       SecretField("f2", KeyTypes::byId("other"), "plain note", "Note")},
                                      *storedAs(*services->current, item.id), {});
        runTask(tree->reload());
        runTask(tree->openAll());
    }

    // Swaps the fixture's clipboard service for this class's guard, so that expiry follows the
    // fake timers and the lock declared below. The view is a child of root, and the short pump
    // lets pending events run before a test looks for widgets.
    SecretDetailsView* details(bool masked, bool master = true) {
        SecretScreenServices services = screenServices();
        services.clipboard = &guard;
        auto* view = new SecretDetailsView({item.id, home.id, tree.get(), services, masked, master,
                                            &clock, {}},
                                           root);
        view->resize(600, 400);
        view->show();
        WidgetDriver::pump(10ms);
        return view;
    }
    // Finds the row by its object name, such as "detail-f1" for field f1. A missing row gives an
    // empty string, so a comparison with expected text fails instead of dereferencing null.
    static QString valueOf(QWidget* view, const std::string& fieldId) {
        QWidget* row = view->findChild<QWidget*>(QString::fromStdString("detail-" + fieldId));
        return row ? row->findChild<QLabel*>("value")->text() : QString();
    }

    OpenNode item;
    // Members are initialised in declaration order: the timers need the clock, and the guard needs
    // both the timers and the lock, so the guard has to stay last.
    FakeClock clock;
    FakeTimers timers{clock};
    Lock lock;
    ClipboardGuard guard{timers, &lock};
};

TEST_F(SecretDetailsTest, MaskedValuesHideTheirLengthAndShowRevealsTheDisplayValue) {
    SecretDetailsView* view = details(true);
    const QString bullets(kMaskLength, QChar(u'\u2022'));
    // The 14 characters of f0 and the 10 of f2 both appear as kMaskLength bullets, so the mask
    // gives no hint of the real length.
    EXPECT_EQ(valueOf(view, "f0"), bullets);
    EXPECT_EQ(valueOf(view, "f1"), QStringLiteral("\u2022\u2022\u2022\u20221234"));
    EXPECT_EQ(valueOf(view, "f2"), bullets);

    click(view->findChild<QWidget*>("detail-f1"), "Show");
    WidgetDriver::pump(10ms);
    EXPECT_EQ(valueOf(view, "f1"), "4111 1111 1111 1234");
    // Show acts on one field: revealing f1 leaves f0 masked.
    EXPECT_EQ(valueOf(view, "f0"), bullets);

    // Turning the preference off shows everything without Show buttons; on again hides all.
    view->setMasked(false);
    WidgetDriver::pump(10ms);
    EXPECT_EQ(valueOf(view, "f0"), "hunter2hunter2");
    EXPECT_EQ(button(view, "Show"), nullptr);
    view->setMasked(true);
    WidgetDriver::pump(10ms);
    // f1 was revealed by its Show button earlier, and that does not survive switching masking off
    // and on again.
    EXPECT_EQ(valueOf(view, "f1"), QStringLiteral("\u2022\u2022\u2022\u20221234"));
}

TEST_F(SecretDetailsTest, CopyPutsTheStoredValueOnTheClipboardForAWhileAndNotesIt) {
    SecretDetailsView* view = details(true);
    click(view->findChild<QWidget*>("detail-f1"), "Copy");
    // The copy has no grouping spaces, although Show would display "4111 1111 1111 1234".
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "4111111111111234");
    // The history note may arrive after the click returns, so the loop is turned until it is
    // there; the checks below report a wait that ran out.
    WidgetDriver::waitUntil([&] {
        const auto history = tree->edits().historyFor(item.id);
        return !history.empty() && history.front().action == domain::HistoryAction::copied;
    });
    const auto history = tree->edits().historyFor(item.id);
    ASSERT_FALSE(history.empty());
    EXPECT_EQ(history.front().action, domain::HistoryAction::copied);
    // The note carries the field's label, not the copied value.
    EXPECT_EQ(history.front().detail, "Card number");

    timers.advance(ClipboardGuard::kHold);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "");

    click(view->findChild<QWidget*>("detail-f2"), "Copy");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "plain note");
    // The fake time has not moved since this second copy, so it is the lock, not the hold running
    // out, that empties the clipboard.
    lock.lock(false, std::nullopt);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "");
}

// A shown value is selectable text: Ctrl+C in it copies the stored value through the
// guard, as the button does (noted in the history), and leaves the clipboard after the
// hold; no menu of the label copies around it.
TEST_F(SecretDetailsTest, CtrlCOnAShownValueGoesThroughTheGuard) {
    SecretDetailsView* view = details(false);
    QLabel* value = view->findChild<QWidget*>("detail-f1")->findChild<QLabel*>("value");
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->text(), "4111 1111 1111 1234");
    EXPECT_EQ(value->contextMenuPolicy(), Qt::NoContextMenu);
    // Starting from an empty clipboard ensures that the text found later came from the key press.
    QGuiApplication::clipboard()->clear();
    // A click selects the whole value; the keys go to what took the focus with it.
    QTest::mouseClick(value, Qt::LeftButton);
    EXPECT_TRUE(SecretTexts::selected(value));
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "4111111111111234");
    EXPECT_TRUE(guard.holdsValue());
    EXPECT_TRUE(WidgetDriver::waitUntil([&] {
        const auto history = tree->edits().historyFor(item.id);
        return !history.empty() && history.front().action == domain::HistoryAction::copied;
    }));
    timers.advance(ClipboardGuard::kHold);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "");
}

TEST_F(SecretDetailsTest, AProfileIsAskedBeforeDeletingAndTheMasterGetsTheDeleteSheet) {
    SecretDetailsView* view = details(false, false);
    EXPECT_EQ(button(view, "Manage access"), nullptr);
    click(view, "Delete");
    QuestionSheet* question = sheet<QuestionSheet>();
    ASSERT_NE(question, nullptr);
    EXPECT_NE(question->findChild<QLabel*>(QString(), Qt::FindChildrenRecursively), nullptr);
    bool saysProfile = false;
    for (QLabel* label : question->findChildren<QLabel*>()) saysProfile |= label->text() == SecretDetailsView::kProfileDeleteText;
    EXPECT_TRUE(saysProfile);
    answerQuestion(false);
    delete view;

    // Only the master flag differs from the first view, so the flag alone decides between the
    // plain question and the delete sheet.
    view = details(false, true);
    click(view, "Delete");
    EXPECT_NE(sheet<DeleteSheet>(), nullptr);
}

class SecretHistoryTest : public SecretScreenTest {};

TEST_F(SecretHistoryTest, AVersionIsMaskedLikeTheDetailViewAndCanBeRestored) {
    const OpenNode item = add("Wifi", NodeType::secret, home);
    runTask(tree->reload());
    runTask(tree->openAll());
    runTask(tree->edits().updateSecret(item.id, home.id, "Wifi", std::nullopt,
                               {SecretField("f0", KeyTypes::byId("password"), "old-password")}));
    runTask(tree->edits().updateSecret(item.id, home.id, "Wifi", std::nullopt,
                               {SecretField("f0", KeyTypes::byId("password"), "new-password")}));
    FakeClock clock(wall.nowMs() + 90'000);
    auto* page = new SecretHistoryScreen({item.id, home.id, "Wifi", tree.get(), true, &clock});
    detach(root, navigator->push<bool>(page));
    WidgetDriver::pump(10ms);

    // Newest first: the second edit, then the first, then the creation.
    const auto entries = tree->edits().historyFor(item.id);
    // Row 1 is expanded next, so at least two entries must exist. Row 0 holds "new-password" and
    // row 1 "old-password".
    ASSERT_GE(entries.size(), 2u);
    QWidget* older = page->expand(1);
    ASSERT_NE(older, nullptr);
    QLabel* value = older->findChild<QLabel*>("value-f0");
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->text(), QString(kMaskLength, QChar(u'\u2022')));
    click(older, "Show");
    WidgetDriver::pump(10ms);
    // The snapshot is looked up again by name, so the check reads what the page holds after Show
    // and not a pointer taken before it.
    older = page->findChild<QWidget*>("snapshot-1");
    EXPECT_EQ(older->findChild<QLabel*>("value-f0")->text(), "old-password");

    click(page, "Restore this version");
    answerQuestion(true);
    WidgetDriver::waitUntil([&] { return snack() == SecretHistoryScreen::kRestored; });
    EXPECT_EQ(snack(), SecretHistoryScreen::kRestored);
    EXPECT_EQ(storedPayload(item.id).name, "Wifi");
    EXPECT_EQ(OpenNode({item.id, storedPayload(item.id), {}}).fields()[0].value(), "old-password");
    EXPECT_EQ(tree->edits().historyFor(item.id).front().action, domain::HistoryAction::edited);
}

TEST_F(SecretHistoryTest, AnUnmaskedVaultShowsVersionsInTheClear) {
    const OpenNode item = add("Wifi", NodeType::secret, home);
    runTask(tree->reload());
    runTask(tree->openAll());
    runTask(tree->edits().updateSecret(item.id, home.id, "Wifi", std::nullopt,
                               {SecretField("f0", KeyTypes::byId("card_number"), "4111111111111111"),
                                SecretField("f1", KeyTypes::byId("email"), "")}));
    FakeClock clock;
    FakeTimers timers{clock};
    Lock lock;
    lock.unlocked();
    ClipboardGuard guard{timers, &lock};
    auto* page = new SecretHistoryScreen({item.id, home.id, "Wifi", tree.get(), false, &wall, &guard});
    detach(root, navigator->push<bool>(page));
    QWidget* latest = page->expand(0);
    ASSERT_NE(latest, nullptr);
    // The version names the title it had.
    ASSERT_NE(latest->findChild<QLabel*>("versionTitle"), nullptr);
    EXPECT_EQ(latest->findChild<QLabel*>("versionTitle")->text(), "Wifi");
    EXPECT_EQ(latest->findChild<QLabel*>("value-f0")->text(), "4111 1111 1111 1111");
    // The email was stored as an empty string, which the page shows as a dash.
    EXPECT_EQ(latest->findChild<QLabel*>("value-f1")->text(), QStringLiteral("\u2014"));
    EXPECT_EQ(button(latest, "Show"), nullptr);

    // An old value copied with Ctrl+C goes through the guard in its stored form.
    QLabel* value = latest->findChild<QLabel*>("value-f0");
    value->setFocus();
    QTest::keyClick(value, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "4111111111111111");
    timers.advance(ClipboardGuard::kHold);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "");
}

}  // namespace
}  // namespace ostrel::test
