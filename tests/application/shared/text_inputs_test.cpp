/*
 * Tries out a field that can hide its text and a sheet that asks for a text, by sending them keys
 * and clicks as a user would. The field tests read the widget's state directly. The prompt tests
 * go through PromptWindow: its open starts a coroutine that shows the sheet and later writes the
 * reply into the caller's variable, and the test then presses a key or a button and waits until
 * that variable is filled. The variable has to outlive the open prompt.
 */
#include "application/shared/obscured_field.h"
#include "application/shared/text_prompt_sheet.h"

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
    // Qt needs its application object before the first widget is constructed.
    void SetUp() override { test::qtApp(); }
};

// Relies on the show/hide action being the first one on the line edit; an action put before it
// would be triggered instead.
QAction* toggleOf(ObscuredField& field) { return field.lineEdit()->actions().first(); }

TEST_F(TextInputsTest, ObscuredFieldTogglesWithoutTouchingTextOrCaret) {
    ObscuredField field(QStringLiteral("Removal password"), QString(), true);
    WidgetDriver::show(field);
    EXPECT_TRUE(field.lineEdit()->hasFocus());
    EXPECT_EQ(field.lineEdit()->placeholderText(), QStringLiteral("Removal password"));
    WidgetDriver::type(field.lineEdit(), QStringLiteral("hunter22"));
    // The caret goes inside the eight characters, not to their end: a toggle that set the text
    // again would move it to the end, and the check for 3 below would catch that.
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
    // Return hands the text over and leaves it in the field; submitting does not clear it.
    QTest::keyClick(field.lineEdit(), Qt::Key_Return);
    EXPECT_EQ(submitted, QStringLiteral("hunter22"));
    EXPECT_EQ(field.text(), QStringLiteral("hunter22"));
}

// The hidden state belongs to one field: the second is built while the first still shows its text,
// and must not take that over.
TEST_F(TextInputsTest, ObscuredFieldOpensObscuredEveryTime) {
    ObscuredField first;
    first.toggle();
    EXPECT_FALSE(first.isObscured());
    ObscuredField second(QString(), QStringLiteral("New removal password"));
    EXPECT_TRUE(second.isObscured());
    EXPECT_EQ(second.lineEdit()->echoMode(), QLineEdit::Password);
}

// A window with a sheet layer, and a page on it to open prompts from.
struct PromptWindow {
    PromptWindow() : page(new QWidget), host(page) { WidgetDriver::show(host, QSize(480, 320)); }

    // Opens the prompt from `anchor` (the page by default) and keeps its answer, once given.
    TextPromptSheet* open(std::optional<std::optional<QString>>& answer, QWidget* anchor = nullptr) {
        // Captures nothing on purpose: parameters are kept in the coroutine's frame, while
        // captures would go with the lambda when open returns. The answer is still a reference, so
        // the caller must keep it alive until the prompt has answered.
        auto ask = [](QWidget* anchor, std::optional<std::optional<QString>>& answer) -> QCoro::Task<> {
            QCoro::Task<std::optional<QString>> prompt = promptForText(anchor, QStringLiteral("Old name"));
            answer = co_await std::move(prompt);
        };
        // The coroutine runs at once up to its co_await, so the sheet is already in the window
        // when the next line looks for it. The task is not kept; the coroutine finishes on its own
        // once the prompt answers.
        ask(anchor ? anchor : page, answer);
        return host.findChild<TextPromptSheet*>();
    }

    // Stays above host: members are initialised in the order they are declared, and host is built
    // from page.
    QWidget* page;
    SheetHost host;
};

// The outer optional tells whether the prompt has answered at all, the inner one whether it gave a
// text. A cancelled prompt is thus a filled outer optional holding an empty inner one.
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
        PromptWindow window;
        std::optional<std::optional<QString>> answer;
        TextPromptSheet* sheet = window.open(answer);
        ASSERT_NE(sheet, nullptr);
        EXPECT_TRUE(sheet->isVisible());
        EXPECT_FALSE(sheet->isWindow());  // inside the window, under the privacy cover
        EXPECT_EQ(sheet->field()->text(), QStringLiteral("Old name"));
        // Takes away "Old name" first, so that the typed text stands alone and the row that types
        // nothing saves an empty text.
        sheet->field()->clear();
        WidgetDriver::type(sheet->field(), row.typed);
        WidgetDriver::click(WidgetDriver::button(sheet, row.save ? TextPromptSheet::kSave : TextPromptSheet::kCancel));
        ASSERT_TRUE(WidgetDriver::waitUntil([&] { return answer.has_value(); }));
        // QString compares null and empty as equal, so the cleared row accepts either; what it
        // does tell apart is an empty text and no text.
        EXPECT_EQ(*answer, row.expected) << row.typed.toStdString();
    }
}

TEST_F(TextInputsTest, PromptAnswersEnterAsSaveAndAVanishedOpenerAsNothing) {
    PromptWindow window;
    std::optional<std::optional<QString>> answer;
    TextPromptSheet* sheet = window.open(answer);
    QTest::keyClick(sheet->field(), Qt::Key_Return);
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, QStringLiteral("Old name"));

    // Without this the wait further down would be satisfied by the answer of the first prompt.
    answer.reset();
    auto* opener = new QWidget(window.page);
    window.open(answer, opener);
    delete opener;
    EXPECT_FALSE(answer.has_value()) << "never answered from inside the destruction";
    // The answer arrives in a later turn of the event loop, after the delete has returned.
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

        PromptWindow window;
        std::optional<std::optional<QString>> answer;
        TextPromptSheet* sheet = window.open(answer);
        ASSERT_TRUE(sheet);
        test::lookAt(window.host, QStringLiteral("text_prompt_") + mode, {.backdrop = false});
        // Closed and pumped while the answer still exists, because the waiting coroutine writes to
        // it through a reference.
        sheet->dismiss();
        WidgetDriver::pump();
    }
    // The loop ends in dark mode; the light theme is put back for whatever runs next in this
    // process.
    OstrelTheme::apply(OstrelTheme::lightWith(OstrelColors::light()));
}

}  // namespace ostrel::text_inputs_test
