#include "application/shared/secret_texts.h"

#include "tests/support/qt/qt_app.h"
#include "tests/support/qt/widget_driver.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

using test::WidgetDriver;

// What the lock does to the widgets that showed a secret: each is emptied with what it
// kept of the text (a line edit's and a document's undo history), without telling anything
// that follows the text; widgets that showed none are left alone.
TEST(SecretTextsTest, TheLockEmptiesMarkedWidgetsOnlyAndQuietly) {
    test::qtApp();
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* edit = new QLineEdit(&window);
    auto* note = new QPlainTextEdit(&window);
    auto* label = new QLabel(&window);
    auto* plain = new QLineEdit(QStringLiteral("a name"), &window);
    layout->addWidget(edit);
    layout->addWidget(note);
    layout->addWidget(plain);
    layout->addWidget(SecretTexts::showSelectable(label));
    label->setText(QStringLiteral("hunter2hunter2"));
    SecretTexts::mark(edit);
    SecretTexts::mark(note);
    WidgetDriver::show(window, QSize(400, 300));
    QTest::keyClicks(edit, QStringLiteral("typed value"));
    QTest::keyClicks(note, QStringLiteral("a long"));
    QTest::keyClick(note, Qt::Key_Return);
    QTest::keyClicks(note, QStringLiteral("note"));
    ASSERT_TRUE(edit->isUndoAvailable());
    ASSERT_TRUE(note->document()->isUndoAvailable());
    QTest::mouseClick(label, Qt::LeftButton);
    EXPECT_TRUE(SecretTexts::selected(label));

    QSignalSpy editChanged(edit, &QLineEdit::textChanged);
    QSignalSpy noteChanged(note, &QPlainTextEdit::textChanged);
    SecretTexts::wipeAll();
    EXPECT_EQ(edit->text(), QString());
    EXPECT_FALSE(edit->isUndoAvailable());
    EXPECT_EQ(note->toPlainText(), QString());
    EXPECT_FALSE(note->document()->isUndoAvailable());
    EXPECT_EQ(label->text(), QString());
    EXPECT_FALSE(SecretTexts::selected(label));
    EXPECT_EQ(editChanged.count(), 0);
    EXPECT_EQ(noteChanged.count(), 0);
    EXPECT_EQ(plain->text(), QStringLiteral("a name"));
}

// A shown value is plain text, whatever it looks like, and a label that takes no focus:
// Qt would lay either out through a document of its own, beyond the lock's reach.
TEST(SecretTextsTest, AShownValueGetsNoDocument) {
    test::qtApp();
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* label = new QLabel(&window);
    layout->addWidget(SecretTexts::showSelectable(label));
    label->setText(QStringLiteral("<b>not bold</b>"));
    WidgetDriver::show(window, QSize(400, 100));
    static_cast<void>(label->sizeHint());
    QTest::mouseClick(label, Qt::LeftButton);
    EXPECT_EQ(label->findChildren<QTextDocument*>().size(), 0);
    EXPECT_EQ(label->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(label->parentWidget()->focusPolicy(), Qt::ClickFocus);
}

}  // namespace
}  // namespace ostrel
