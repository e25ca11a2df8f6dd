/*
 * Feeds text through the title-case and sentence-case formatters and compares what comes out, then
 * types into a real line edit whose validator applies title case. The formatters only raise
 * letters and leave the others as typed. The tables hold the awkward cases: blanks, digits,
 * letters that grow when raised and characters of two UTF-16 units.
 */
#include "application/shared/case_formatters.h"
#include "application/shared/case_validator.h"

#include "tests/support/qt/qt_app.h"
#include "tests/support/qt/widget_driver.h"

#include <QLineEdit>
#include <gtest/gtest.h>

#include <vector>

namespace ostrel {
namespace {

// Base and extent are equal, which means a caret with no selected text.
TextEditingValue typed(const QString& text, int caret) {
    TextEditingValue value;
    value.text = text;
    value.selectionBase = caret;
    value.selectionExtent = caret;
    return value;
}

TEST(CaseFormattersTest, TitleCaseUpperCasesWordStartsOnly) {
    const std::vector<std::pair<QString, QString>> table{
        {"new york", "New York"},
        {"hello wORLD", "Hello WORLD"},
        {"1st place", "1st Place"},
        {"   ", "   "},
        {"", ""},
        {"a\tb\nc", "A\tB\nC"},
        {"stra\u00dfe \u00dfe", "Stra\u00dfe SSe"},  // upper-casing can lengthen the text
        {QString::fromUtf8("\xF0\x9F\x98\x80x y"), QString::fromUtf8("\xF0\x9F\x98\x80x Y")},  // emoji takes the start
        {QString::fromUtf8("\xF0\x90\x90\xA8ow"), QString::fromUtf8("\xF0\x90\x90\x80ow")},    // Deseret letter, one character
    };
    for (const auto& [input, expected] : table) {
        const TextEditingValue shown = TitleCaseFormatter::formatEditUpdate({}, typed(input, input.size()));
        EXPECT_EQ(shown.text, expected) << input.toStdString();
        // The caret is counted in UTF-16 units of the input. For the row with two sharp s the
        // input has 9 units and the result 10, yet the caret stays at 9.
        EXPECT_EQ(shown.selectionExtent, input.size()) << "the caret stays where it was";
    }
}

TEST(CaseFormattersTest, SentenceCaseUpperCasesTheFirstNonBlankCharacter) {
    const std::vector<std::pair<QString, QString>> table{
        {"  hello. world", "  Hello. world"},
        {"123 abc", "123 abc"},
        {"", ""},
        {"   ", "   "},
        {"Already", "Already"},
        {"\u00dfa", "SSa"},
    };
    // A leading digit is the first non-blank character, so nothing after it is raised, and a full
    // stop does not start a new sentence.
    for (const auto& [input, expected] : table) {
        EXPECT_EQ(SentenceCaseFormatter::formatEditUpdate({}, typed(input, 1)).text, expected) << input.toStdString();
    }
}

TEST(CaseFormattersTest, ALineEditCapitalisesAsTheUserTypes) {
    test::qtApp();
    QLineEdit edit;
    edit.setValidator(new CaseValidator(CaseValidator::Mode::Title, &edit));
    test::WidgetDriver::show(edit);
    test::WidgetDriver::type(&edit, QStringLiteral("new york city"));
    EXPECT_EQ(edit.text(), QStringLiteral("New York City"));
    // The caret ends behind all 13 characters, so rewriting the text at each key must not move it.
    EXPECT_EQ(edit.cursorPosition(), 13);
}

}  // namespace
}  // namespace ostrel
