#include "application/shared/obscured_field.h"
#include "application/shared/text_prompt_dialog.h"

#include "application/theme/ostrel_theme.h"
#include "tests/support/qt/qt_app.h"
#include "tests/support/qt/sight.h"
#include "tests/support/qt/wait_for.h"
#include "tests/support/qt/widget_driver.h"

#include <QAbstractButton>
#include <QAction>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace ostrel::text_inputs_test {

using test::WidgetDriver;

class TextInputsTest : public ::testing::Test {
protected:
    void SetUp() override { test::qtApp(); }
};

QAction* toggleOf(ObscuredField& field) { return field.lineEdit()->actions().first(); }

TEST_F(TextInputsTest, ObscuredFieldTogglesWithoutTouchingTextOrCaret) {
    ObscuredField field(QStringLiteral("Removal password"), QString(), true);
    WidgetDriver::show(field);
    EXPECT_TRUE(field.lineEdit()->hasFocus());
    EXPECT_EQ(field.lineEdit()->placeholderText(), QStringLiteral("Removal password"));
    WidgetDriver::type(field.lineEdit(), QStringLiteral("hunter22"));
    field.lineEdit()->setCursorPosition(3);

    EXPECT_EQ(field.lineEdit()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(toggleOf(field)->toolTip(), QStringLiteral("Show"));
    toggleOf(field)->trigger();
    EXPECT_EQ(field.lineEdit()->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(toggleOf(field)->toolTip(), QStringLiteral("Hide"));
    EXPECT_EQ(field.text(), QStringLiteral("hunter22"));
    EXPECT_EQ(field.lineEdit()->cursorPosition(), 3);
    toggleOf(field)->trigger();
    EXPECT_TRUE(field.isObscured());

    QString submitted;
    QObject::connect(&field, &ObscuredField::submitted, [&](const QString& text) { submitted = text; });
    QTest::keyClick(field.lineEdit(), Qt::Key_Return);
    EXPECT_EQ(submitted, QStringLiteral("hunter22"));
    EXPECT_EQ(field.text(), QStringLiteral("hunter22"));
}

TEST_F(TextInputsTest, ObscuredFieldOpensObscuredEveryTime) {
    ObscuredField first;
    first.toggle();
    EXPECT_FALSE(first.isObscured());
    ObscuredField second(QString(), QStringLiteral("New removal password"));
    EXPECT_TRUE(second.isObscured());
    EXPECT_EQ(second.lineEdit()->echoMode(), QLineEdit::Password);
}

TextPromptDialog* openPrompt(QWidget& parent) {
    EXPECT_TRUE(WidgetDriver::waitUntil([&] { return parent.findChild<TextPromptDialog*>() != nullptr; }));
    return parent.findChild<TextPromptDialog*>();
}

TEST_F(TextInputsTest, PromptAnswersTheTextOnSaveAndNothingOnCancel) {
    struct Row {
        QString typed;
        bool save;
        std::optional<QString> expected;
    };
    const std::vector<Row> table{
        {QStringLiteral("brave otter"), true, QStringLiteral("Brave otter")},  // sentence case, not trimmed
        {QStringLiteral(" "), true, QStringLiteral(" ")},
        {QString(), true, QString()},  // cleared and saved: an empty text, not nothing
        {QStringLiteral("kept?"), false, std::nullopt},
    };
    for (const Row& row : table) {
        QWidget parent;
        WidgetDriver::show(parent, QSize(480, 320));
        std::optional<std::optional<QString>> answer;
        auto ask = [&]() -> QCoro::Task<> { answer = co_await promptForText(&parent, QStringLiteral("Old name")); };
        auto task = ask();
        TextPromptDialog* dialog = openPrompt(parent);
        ASSERT_NE(dialog, nullptr);
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(dialog->field()->text(), QStringLiteral("Old name"));
        dialog->field()->clear();
        WidgetDriver::type(dialog->field(), row.typed);
        WidgetDriver::click(WidgetDriver::button(dialog, row.save ? QStringLiteral("Save") : QStringLiteral("Cancel")));
        ASSERT_TRUE(WidgetDriver::waitUntil([&] { return answer.has_value(); }));
        EXPECT_EQ(*answer, row.expected) << row.typed.toStdString();
    }
}

TEST_F(TextInputsTest, PromptAnswersEnterAsSaveAndAVanishedParentAsNothing) {
    auto parent = std::make_unique<QWidget>();
    WidgetDriver::show(*parent, QSize(480, 320));
    std::optional<std::optional<QString>> answer;
    promptForText(parent.get(), QStringLiteral("Desk"), [&](std::optional<QString> text) { answer = text; });
    TextPromptDialog* dialog = openPrompt(*parent);
    QTest::keyClick(dialog->field(), Qt::Key_Return);
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, QStringLiteral("Desk"));

    answer.reset();
    promptForText(parent.get(), QStringLiteral("Desk"), [&](std::optional<QString> text) { answer = text; });
    parent.reset();
    EXPECT_FALSE(answer.has_value()) << "never answered from inside the destruction";
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, std::nullopt);
}

TEST_F(TextInputsTest, Screenshots) {
    for (const bool dark : {false, true}) {
        OstrelTheme::apply(OstrelTheme::forAccent(QString(), dark));
        QWidget page;
        page.setAutoFillBackground(true);
        auto* column = new QVBoxLayout(&page);
        column->setContentsMargins(24, 24, 24, 24);
        auto* empty = new ObscuredField(QStringLiteral("Removal password"));
        auto* filled = new ObscuredField(QString(), QStringLiteral("New removal password"));
        filled->lineEdit()->setText(QStringLiteral("hunter22"));
        column->addWidget(empty);
        column->addWidget(filled);
        WidgetDriver::show(page, QSize(420, 220));
        const QString mode = dark ? QStringLiteral("dark") : QStringLiteral("light");
        test::lookAt(page, QStringLiteral("obscured_field_") + mode, {.backdrop = false});

        TextPromptDialog* dialog = promptForText(&page, QStringLiteral("Brave otter"), [](std::optional<QString>) {});
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
        test::lookAt(*dialog, QStringLiteral("text_prompt_") + mode, {.backdrop = false});
        dialog->reject();
        WidgetDriver::pump();
    }
    OstrelTheme::apply(OstrelTheme::lightWith(OstrelColors::light()));
}

}  // namespace ostrel::text_inputs_test
