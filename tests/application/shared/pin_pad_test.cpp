/*
 * Drives a PinPad for 4 to 12 digits through clicks on its keys and through the keyboard, and
 * checks what it shows, enables and emits. Each digit changes the entry, which in turn sets the
 * dots and decides whether Delete and Confirm can be used; Confirm hands the digits over in a
 * signal and leaves them in the pad. The fixture counts haptic clicks through a process-wide hook,
 * which has to be removed again before the fixture goes away.
 */
#include "application/shared/haptics.h"
#include "application/shared/pin_pad.h"
#include "application/theme/ostrel_theme.h"

#include "tests/support/qt/qt_app.h"
#include "tests/support/qt/sight.h"
#include "tests/support/qt/widget_driver.h"

#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

using test::WidgetDriver;

class PinPadTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::qtApp();
        Haptics::setPlatformClick([this] { ++clicks; });
        WidgetDriver::show(pad);
    }
    // The hook captures this fixture, so leaving it installed would let a later click write to a
    // destroyed counter.
    void TearDown() override { Haptics::setPlatformClick({}); }

    // Clicks the key as a user would, so pressing a disabled key does nothing and the tests can
    // use that to check refusals.
    void press(const QString& name) { WidgetDriver::click(pad.key(name)); }
    void typeDigits(const QString& digits) {
        for (QChar d : digits) press(QString(d));
    }

    // Members are built in the order they are declared and before SetUp runs, so the application
    // has to be obtained here for the pad below to be constructed at all.
    QApplication& app = test::qtApp();  // before any widget
    PinPad pad{4, 12};
    int clicks = 0;
};

// The number of dots shown is the larger of 4 and the number of digits: 2 digits show 4 dots, 7
// show 7.
TEST_F(PinPadTest, DotsGrowWithTheEntryFromFourShown) {
    struct Row {
        int digits;
        int shown;
    };
    EXPECT_EQ(pad.dots()->shown(), 4);
    EXPECT_EQ(pad.dots()->count(), 0);
    int typed = 0;
    // The entry carries over from row to row, so the rows add 2, 2, 3 and 5 digits, 12 in total,
    // and must stay in ascending order.
    for (const Row row : {Row{2, 4}, Row{4, 4}, Row{7, 7}, Row{12, 12}}) {
        while (typed < row.digits) {
            press(QString::number(typed % 10));
            ++typed;
        }
        EXPECT_EQ(pad.dots()->count(), row.digits);
        EXPECT_EQ(pad.dots()->shown(), row.shown);
    }
    EXPECT_EQ(clicks, 12);
    press(QStringLiteral("5"));  // the 13th digit: ignored, and no click
    EXPECT_EQ(pad.enteredLength(), 12);
    EXPECT_EQ(clicks, 12);
}

// Delete needs at least one digit and Confirm at least four.
TEST_F(PinPadTest, KeysEnableWithTheEntryAndConfirmHandsTheDigitsOver) {
    QSignalSpy submitted(&pad, &PinPad::submitted);
    EXPECT_TRUE(pad.key(QStringLiteral("7"))->isEnabled());
    EXPECT_FALSE(pad.key(QStringLiteral("Delete"))->isEnabled());
    EXPECT_FALSE(pad.key(QStringLiteral("Confirm"))->isEnabled());
    typeDigits(QStringLiteral("123"));
    EXPECT_TRUE(pad.key(QStringLiteral("Delete"))->isEnabled());
    EXPECT_FALSE(pad.key(QStringLiteral("Confirm"))->isEnabled());
    // Confirm is still disabled with three digits, so this press must not emit anything.
    press(QStringLiteral("Confirm"));
    EXPECT_EQ(submitted.count(), 0);

    typeDigits(QStringLiteral("45"));
    press(QStringLiteral("Delete"));
    // Five digits and one Delete make six clicks, and the entry goes from 12345 to 1234.
    EXPECT_EQ(clicks, 6);
    ASSERT_TRUE(pad.key(QStringLiteral("Confirm"))->isEnabled());
    press(QStringLiteral("Confirm"));
    ASSERT_EQ(submitted.count(), 1);
    EXPECT_EQ(submitted.first().first().toString(), QStringLiteral("1234"));
    EXPECT_EQ(clicks, 6) << "confirm does not click";
    EXPECT_EQ(pad.enteredLength(), 4) << "the pad keeps the digits until its owner clears them";
    pad.clear();
    EXPECT_EQ(pad.enteredLength(), 0);
    EXPECT_FALSE(pad.key(QStringLiteral("Delete"))->isEnabled());
}

TEST_F(PinPadTest, ADisabledPadDisablesEveryKey) {
    typeDigits(QStringLiteral("12345"));
    pad.setEnabled(false);
    for (const char* name : {"0", "5", "9", "Delete", "Confirm"}) {
        EXPECT_FALSE(pad.key(QString::fromLatin1(name))->isEnabled()) << name;
    }
    typeDigits(QStringLiteral("6"));
    EXPECT_EQ(pad.enteredLength(), 5);
    // Enabling the pad again brings each key back to the state its entry calls for: five digits
    // were kept, so Confirm is usable at once.
    pad.setEnabled(true);
    EXPECT_TRUE(pad.key(QStringLiteral("Confirm"))->isEnabled());
    EXPECT_EQ(pad.key(QStringLiteral("Delete"))->accessibleName(), QStringLiteral("Delete"));
    EXPECT_EQ(pad.key(QStringLiteral("Confirm"))->accessibleName(), QStringLiteral("Confirm"));
    EXPECT_TRUE(pad.key(QStringLiteral("Confirm"))->isPrimary());
    const auto hints = pad.findChildren<QLabel*>();
    // The hint must be the only QLabel inside the pad; adding another one there breaks this check.
    // Its text states the two limits given to the constructor.
    ASSERT_EQ(hints.size(), 1);
    EXPECT_EQ(hints.first()->text(), QStringLiteral("4\u201312 digits"));
}

// The entry runs 123, then 1234, back to 123 and on to 1239, which is what Enter submits. Return
// at three digits is refused just as the disabled Confirm key is.
TEST_F(PinPadTest, TheKeyboardWorksItLikeItsKeys) {
    QSignalSpy submitted(&pad, &PinPad::submitted);
    QTest::keyClicks(&pad, QStringLiteral("12a3"));  // the letter is not a digit
    QTest::keyClick(&pad, Qt::Key_Return);            // three digits: too few
    EXPECT_EQ(submitted.count(), 0);
    QTest::keyClick(pad.key(QStringLiteral("5")), Qt::Key_4);  // typed while a key has the focus
    QTest::keyClick(&pad, Qt::Key_Backspace);
    QTest::keyClick(&pad, Qt::Key_9, Qt::KeypadModifier);
    QTest::keyClick(&pad, Qt::Key_Enter, Qt::KeypadModifier);
    ASSERT_EQ(submitted.count(), 1);
    EXPECT_EQ(submitted.first().first().toString(), QStringLiteral("1239"));
    EXPECT_EQ(pad.enteredLength(), 4);  // kept until the owner clears it, as with the keys
}

TEST(PinPadScreens, Screenshots) {
    test::qtApp();
    for (const bool dark : {false, true}) {
        OstrelTheme::apply(OstrelTheme::forAccent(QString(), dark));
        for (const bool enabled : {true, false}) {
            QWidget frame;
            frame.setAutoFillBackground(true);
            auto* layout = new QVBoxLayout(&frame);
            layout->setContentsMargins(24, 24, 24, 24);
            auto* pad = new PinPad(4, 12);
            // The layout gives the pad to the frame as its parent, so it is deleted with the frame
            // at the end of each round.
            layout->addWidget(pad);
            WidgetDriver::show(frame);
            // The digits go in before the pad is disabled, since a disabled pad would take none
            // and the picture would show an empty entry.
            for (const char* digit : {"1", "9", "8", "4", "2"}) WidgetDriver::click(pad->key(QString::fromLatin1(digit)));
            pad->setEnabled(enabled);
            WidgetDriver::pump(std::chrono::milliseconds(250));
            test::lookAt(frame, QStringLiteral("pin_pad_%1%2")
                                            .arg(dark ? QStringLiteral("dark") : QStringLiteral("light"))
                                            .arg(enabled ? QString() : QStringLiteral("_disabled")), {.backdrop = false});
        }
    }
    // There is no fixture here to restore the theme, which later tests in the same process would
    // otherwise inherit.
    OstrelTheme::apply(OstrelTheme::lightWith(OstrelColors::light()));
}

}  // namespace
}  // namespace ostrel
