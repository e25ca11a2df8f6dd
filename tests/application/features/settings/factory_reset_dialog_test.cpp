/*
 * Takes one FactoryResetDialog from opening to its answer, with the reset itself replaced by a
 * Gate. The dialog checks the typed word first and the password second, and calls the gate only
 * when both are there; the gate's reply then decides whether it stays open with an error or is
 * answered. The steps share one dialog and one gate, so text typed earlier is still in the fields
 * later.
 */
#include "application/features/settings/view/factory_reset_dialog.h"

#include "application/data/repositories/guess_lockout.h"
#include "tests/support/qt/qt_app.h"
#include "tests/support/qt/widget_driver.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

// Not an anonymous namespace: coroutine frames may not hold types without linkage.
namespace ostrel::factory_reset_dialog_test {

using test::WidgetDriver;

// The first password is sent with `reply` untouched and the test expects a refusal, so it relies
// on the default reply meaning a wrong password.
struct Gate {
    std::vector<std::string> calls;
    FactoryResetReply reply;
};

// The gate is held by reference and must outlive the dialog. Its reply is read at each call, so
// the test can change the answer between two attempts.
FactoryResetDialog::Reset resetWith(Gate& gate) {
    return [&gate](std::string password) -> QCoro::Task<FactoryResetReply> {
        gate.calls.push_back(password);
        FactoryResetReply copy = gate.reply;
        co_return copy;
    };
}

TEST(FactoryResetDialog, TheWordEnablesEraseAndSubmittingChecksInOrder) {
    test::qtApp();
    // Case and spaces around the word do not matter, but it must be the whole word and nothing
    // more.
    for (const auto& [typed, enables] : std::vector<std::pair<QString, bool>>{
             {"", false}, {"RESE", false}, {"RESET", true}, {"reset", true}, {"  Reset ", true}, {"RESETS", false}}) {
        EXPECT_EQ(FactoryResetDialog::confirms(typed), enables) << typed.toStdString();
    }

    Gate gate;
    FactoryResetDialog dialog(resetWith(gate));
    WidgetDriver::show(dialog, QSize(480, 420));
    EXPECT_FALSE(dialog.eraseButton()->isEnabled());
    // Enter in the password field before the word is typed.
    dialog.passwordField()->setFocus();
    // Return submits although the button is disabled, so the word has to be checked on submitting
    // as well.
    QTest::keyClick(dialog.passwordField(), Qt::Key_Return);
    EXPECT_EQ(dialog.error(), FactoryResetDialog::kTypeReset);

    QTest::keyClicks(dialog.confirmField(), "reset");
    EXPECT_TRUE(dialog.eraseButton()->isEnabled());
    WidgetDriver::click(dialog.eraseButton());
    EXPECT_EQ(dialog.error(), FactoryResetDialog::kEnterPassword);
    EXPECT_TRUE(gate.calls.empty());

    // A refused password keeps the dialog, with its text.
    QTest::keyClicks(dialog.passwordField(), "not it ");
    QTest::keyClick(dialog.passwordField(), Qt::Key_Return);
    EXPECT_TRUE(WidgetDriver::waitUntil([&] { return !dialog.error().isEmpty(); }));
    EXPECT_EQ(dialog.error(), FactoryResetDialog::kWrongPassword);
    EXPECT_EQ(gate.calls, std::vector<std::string>{"not it "});  // as typed
    EXPECT_FALSE(dialog.isAnswered());
    EXPECT_TRUE(dialog.eraseButton()->isEnabled());

    // While locked out it says how long to wait.
    gate.reply = {FactoryResetOutcome::lockedOut, 5000};
    WidgetDriver::click(dialog.eraseButton());
    EXPECT_TRUE(WidgetDriver::waitUntil(
        [&] { return dialog.error() == QString::fromStdString(GuessLockedOut::message(5000)); }));

    gate.reply = {FactoryResetOutcome::reset, 0};
    WidgetDriver::click(dialog.eraseButton());
    EXPECT_TRUE(WidgetDriver::waitUntil([&] { return dialog.isAnswered(); }));
}

}  // namespace ostrel::factory_reset_dialog_test
