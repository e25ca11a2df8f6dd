/*
 * Checks how the Windows host turns UTF-16 command line text into UTF-8, first for single texts
 * through ToUtf8 and then for whole command lines through CommandLineArguments. Both tests walk a
 * table of named cases and put the name in the failure trace. The tables fix the same rules at
 * both levels: invalid UTF-16 becomes an empty text, and long text is cut at kMaxConvertedUnits.
 */
#include "command_line.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace ostrel::host::test {
namespace {

// U+1F511 as UTF-16 and UTF-8.
const std::wstring kKeyUtf16 = L"\xD83D\xDD11";
const std::string kKeyUtf8 = "\xF0\x9F\x94\x91";

// No text stands for a null pointer. An empty result is expected both for empty input and for
// input that cannot be converted.
struct ToUtf8Case {
    const char* name;
    std::optional<std::wstring> text;
    std::string utf8;
};

TEST(CommandLine, ToUtf8ConvertsValidTextAndGivesNothingForTheRest) {
    // The cut counts UTF-16 units. With kMaxConvertedUnits - 2 letters the pair fills the last two
    // places and survives. With one letter more, only its high half is inside, so the whole result
    // is empty. Some literals are split because a hex escape would otherwise swallow a following
    // letter such as b or e.
    const ToUtf8Case cases[] = {
        {"none", std::nullopt, ""},
        {"empty", L"", ""},
        {"plain", L"plain", "plain"},
        {"accents", L"gr\u00fc\u00dfe",
         "gr\xC3\xBC\xC3\x9F"
         "e"},
        {"surrogate pair", L"a" + kKeyUtf16, "a" + kKeyUtf8},
        {"unpaired high surrogate",
         L"a\xD800"
         L"b",
         ""},
        {"unpaired low surrogate", L"\xDC00", ""},
        {"longer than the cut", std::wstring(40000, L'x'), std::string(kMaxConvertedUnits, 'x')},
        {"pair just inside the cut", std::wstring(kMaxConvertedUnits - 2, L'x') + kKeyUtf16 + L"yy",
         std::string(kMaxConvertedUnits - 2, 'x') + kKeyUtf8},
        {"cut splits a pair", std::wstring(kMaxConvertedUnits - 1, L'x') + kKeyUtf16 + L"yy", ""},
    };
    for (const ToUtf8Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ToUtf8(c.text ? c.text->c_str() : nullptr), c.utf8);
    }
}

struct ArgumentsCase {
    const char* name;
    std::wstring commandLine;
    std::vector<std::string> arguments;
};

TEST(CommandLine, ArgumentsAfterTheProgramNameArriveInOrderAsUtf8) {
    // A bad or overlong argument affects its own entry alone: the arguments after it still arrive,
    // and in the same position.
    const ArgumentsCase cases[] = {
        {"program name only", L"ostrel.exe", {}},
        {"quoted program name only", L"\"C:\\Program Files\\Ostrel\\ostrel.exe\"", {}},
        {"a quoted argument with a space arrives whole without its quotes",
         L"\"C:\\Program Files\\Ostrel\\ostrel.exe\" one \"two words\"",
         {"one", "two words"}},
        {"an empty quoted argument keeps its place", L"ostrel.exe \"\" last", {"", "last"}},
        {"text that is not UTF-16 arrives empty in its place",
         L"ostrel.exe first bad\xD800 last",
         {"first", "", "last"}},
        {"a 40,000-unit argument arrives cut",
         L"ostrel.exe " + std::wstring(40000, L'a') + L" b",
         {std::string(kMaxConvertedUnits, 'a'), "b"}},
        {"non-ASCII", L"ostrel.exe " + kKeyUtf16, {kKeyUtf8}},
    };
    for (const ArgumentsCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CommandLineArguments(c.commandLine.c_str()), c.arguments);
    }
}

}  // namespace
}  // namespace ostrel::host::test
