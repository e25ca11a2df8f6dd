// The secret editor by keyboard alone, over a real vault: adding fields from the composer
// with Enter, typing their values straight away, and Tab going round every control of the
// page, its Close and Save included.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "application/features/secret/view/field_composer.h"
#include "application/features/secret/view/field_row.h"
#include "application/features/secret/view/secret_editor.h"
#include "tests/application/features/secret/secret_screen_fixture.h"

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;

class SecretEditorKeysTest : public SecretScreenTest {
protected:
    static QWidget* focused() { return QApplication::focusWidget(); }
    static QString valueOf(const SecretEditor* editor, const std::string& fieldId) {
        for (const EditableField& field : editor->fields().fields())
            if (field.id == fieldId) return field.value;
        return QString();
    }

    static void press(Qt::Key key) {
        QTest::keyClick(focused(), key);
        WidgetDriver::pump(10ms);
    }
    static void type(const QString& text) {
        QTest::keyClicks(focused(), text);
        WidgetDriver::pump(10ms);
    }

    // "Add field" by keyboard, a name typed in the composer, and Enter.
    void addFieldByKeys(SecretEditor* editor, const QString& name) {
        QPushButton* add = nullptr;
        for (QPushButton* button : editor->findChildren<QPushButton*>())
            if (button->text() == QStringLiteral("Add field") && button->isVisible()) add = button;
        ASSERT_NE(add, nullptr);
        add->setFocus(Qt::TabFocusReason);
        press(Qt::Key_Space);
        ASSERT_NE(editor->composer(), nullptr);
        ASSERT_EQ(focused(), editor->composer()->nameField());
        type(name);
        press(Qt::Key_Return);
        ASSERT_EQ(editor->composer(), nullptr);
    }
};

TEST_F(SecretEditorKeysTest, AddedFieldsTakeTheirValuesAndTabGoesRoundThePage) {
    SecretEditor* editor = openEditor();
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return focused() == editor->titleField(); }));
    type(QStringLiteral("Bank"));

    // A name of its own: a custom field, whose value takes what is typed next; Tab in it
    // moves on rather than typing a tab.
    addFieldByKeys(editor, QStringLiteral("Branch"));
    ASSERT_EQ(editor->fields().fields().size(), 1u);
    const EditableField custom = editor->fields().fields().back();
    EXPECT_EQ(custom.keyType->id, "other");
    FieldRow* row = editor->rowOf(custom.id);
    ASSERT_NE(row, nullptr);
    ASSERT_NE(focused(), nullptr);
    EXPECT_TRUE(row->isAncestorOf(focused())) << focused()->metaObject()->className();
    type(QStringLiteral("North"));
    press(Qt::Key_Tab);
    EXPECT_EQ(valueOf(editor, custom.id), QStringLiteral("North"));
    EXPECT_EQ(editor->titleField()->text(), QStringLiteral("Bank"));

    // A catalogue type's name typed in full picks that type.
    addFieldByKeys(editor, QStringLiteral("password"));
    ASSERT_EQ(editor->fields().fields().size(), 2u);
    const EditableField password = editor->fields().fields().back();
    EXPECT_EQ(password.keyType->id, "password");
    EXPECT_FALSE(password.customLabel.has_value());
    ASSERT_NE(focused(), nullptr);
    EXPECT_TRUE(editor->rowOf(password.id)->isAncestorOf(focused()));
    type(QStringLiteral("s3cret"));
    EXPECT_EQ(valueOf(editor, password.id), QStringLiteral("s3cret"));
    EXPECT_EQ(editor->titleField()->text(), QStringLiteral("Bank"));

    // Tab from the title goes down the page and round to Close and Save, each once, and
    // back to the title.
    editor->titleField()->setFocus(Qt::TabFocusReason);
    QList<QWidget*> round;
    for (int i = 0; i < 40; ++i) {
        press(Qt::Key_Tab);
        ASSERT_NE(focused(), nullptr);
        if (focused() == editor->titleField()) break;
        round << focused();
    }
    ASSERT_EQ(focused(), editor->titleField());
    const QAbstractButton* close = button(editor, QStringLiteral("Close"));
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(round.count(const_cast<QAbstractButton*>(close)), 1);
    EXPECT_EQ(round.count(editor->saveButton()), 1);
    EXPECT_EQ(round.front(), editor->descriptionField());
    // Close and Save come last, as the page starts with them.
    EXPECT_EQ(round.indexOf(editor->saveButton()), round.size() - 1);
    for (const EditableField& field : editor->fields().fields()) {
        EXPECT_TRUE(std::any_of(round.begin(), round.end(),
                                [&](QWidget* w) { return editor->rowOf(field.id)->isAncestorOf(w); }))
            << field.id;
    }
    // Shift+Tab goes back the same way.
    QTest::keyClick(focused(), Qt::Key_Tab, Qt::ShiftModifier);
    WidgetDriver::pump(10ms);
    EXPECT_EQ(focused(), editor->saveButton());
}

}  // namespace
}  // namespace ostrel::test
