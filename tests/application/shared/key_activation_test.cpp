// Enter presses the focused button of every kind the screens use, as Space does, and a
// button with the keyboard on it looks different from one without.
#include "application/shared/key_activation.h"

#include "application/shared/secret_ui.h"
#include "application/theme/ostrel_theme.h"
#include "tests/support/qt/qt_app.h"
#include "tests/support/qt/widget_driver.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

namespace ostrel::key_activation_test {

using test::WidgetDriver;

// Puts one widget of each kind in a row in a single active window, so that the focus can move
// between them. The window is their parent and owns them; the pointers are valid only as long as
// it is.
class KeyActivationTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::qtApp();
        OstrelTheme::apply(OstrelTheme::forAccent(QStringLiteral("ember"), false));
        KeyActivation::install();
        auto* row = new QHBoxLayout(&window);
        filled = roleButton(QStringLiteral("Delete"), int(WidgetRole::FilledButton), &window);
        text = roleButton(QStringLiteral("Cancel"), int(WidgetRole::TextButton), &window);
        tool = iconButton(glyph::kEdit, QStringLiteral("Edit"), Tone::Text, &window);
        listRow = new ListRow(glyph::kFolder, QStringLiteral("Folder"), QStringLiteral("Group things"), &window);
        box = new QCheckBox(QStringLiteral("Symbols"), &window);
        for (QWidget* w : std::initializer_list<QWidget*>{filled, text, tool, listRow, box}) row->addWidget(w);
        WidgetDriver::show(window, QSize(760, 120));
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }

    QWidget window;
    QPushButton* filled = nullptr;
    QPushButton* text = nullptr;
    QToolButton* tool = nullptr;
    ListRow* listRow = nullptr;
    QCheckBox* box = nullptr;
};

TEST_F(KeyActivationTest, EnterPressesTheFocusedButtonButLeavesCheckBoxesAlone) {
    for (QAbstractButton* button : std::initializer_list<QAbstractButton*>{filled, text, tool, listRow}) {
        SCOPED_TRACE(button->accessibleName().toStdString());
        int clicks = 0;
        // The handler refers to a counter that lives for one round only, so it is disconnected at
        // the end of the round.
        const auto connection = QObject::connect(button, &QAbstractButton::clicked, [&] { ++clicks; });
        button->setFocus();
        // The key goes to whichever widget has the focus, as from a real keyboard, so a button
        // that did not take the focus gets no click.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        // Qt reports the main key as Key_Return and the one on the number pad as Key_Enter. Both
        // have to press the button, which makes two clicks.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Enter, Qt::KeypadModifier);
        EXPECT_EQ(clicks, 2);
        QObject::disconnect(connection);
    }
    box->setFocus();
    QTest::keyClick(box, Qt::Key_Return);
    // The box starts unchecked, so a toggle by Return would show here.
    EXPECT_FALSE(box->isChecked());
}

TEST_F(KeyActivationTest, AButtonWithTheKeyboardOnItShowsIt) {
    for (QWidget* button : std::initializer_list<QWidget*>{filled, text, listRow}) {
        SCOPED_TRACE(button->accessibleName().toStdString());
        // Takes the focus away from the button of the round before, so that the first picture
        // shows this button without it.
        window.setFocus();
        WidgetDriver::pump();
        const QImage without = button->grab().toImage();
        // Tab is given as the reason because the mark is meant for focus that came by keyboard.
        button->setFocus(Qt::TabFocusReason);
        WidgetDriver::pump();
        ASSERT_TRUE(button->hasFocus());
        // Compares whole pictures, so the test does not depend on how a button marks its focus,
        // only on some pixel changing.
        EXPECT_NE(button->grab().toImage(), without);
    }
}

}  // namespace ostrel::key_activation_test
