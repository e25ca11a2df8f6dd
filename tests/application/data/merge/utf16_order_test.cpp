/*
 * Runs compareUtf16 over a table of UTF-8 string pairs and checks the order that their UTF-16 code
 * units give. Every pair is compared in both directions, and just the sign of the result counts,
 * so the comparator is free to return any magnitude.
 */
#include "application/data/merge/utf16_order.h"

#include <string>

#include <gtest/gtest.h>

namespace ostrel {
namespace {

struct OrderCase {
    const char* name;
    std::string a;
    std::string b;
    int expected;  // sign of compareUtf16(a, b)
};

int sign(int value) {
    return (value > 0) - (value < 0);
}

TEST(Utf16OrderTest, ComparesByUtf16CodeUnits) {
    const std::string replacement = "\xEF\xBF\xBD";    // U+FFFD
    const std::string privateUse = "\xEE\x80\x80";     // U+E000
    const std::string grinning = "\xF0\x9F\x98\x80";   // U+1F600, D83D DE00 in UTF-16
    const std::string lastPoint = "\xF4\x8F\xBF\xBF";  // U+10FFFF, DBFF DFFF
    const std::string eAcute = "\xC3\xA9";             // U+00E9
    // The emoji's first unit D83D lies above D7FF but below E000 and FFFD, although its lead byte
    // F0 is larger than EE and EF. The NUL row passes a length of 3, as the bare literal would end
    // at the NUL and equal "a".
    const OrderCase cases[] = {
        {"equal", "Bank", "Bank", 0},
        {"both empty", "", "", 0},
        {"ascii", "Bank", "Bank2", -1},
        {"prefix sorts first", "Ban", "Bank", -1},
        {"empty sorts first", "", "a", -1},
        {"NUL is the smallest unit", std::string("a\0b", 3), "a", 1},
        {"two-byte vs ascii", eAcute, "z", 1},
        // Byte order would put every character above U+FFFF after U+E000-U+FFFF.
        {"U+FFFD after a surrogate pair", replacement, grinning, 1},
        {"U+E000 after a surrogate pair", privateUse, lastPoint, 1},
        {"surrogate pair after U+D7FF", grinning, "\xED\x9F\xBF", 1},
        {"pairs compare by code point", grinning, lastPoint, -1},
        {"difference after a shared lead byte", "x\xEF\xBF\xBD", "x\xEF\xBF\xBC", 1},
        {"shared prefix then supplementary", "ab" + grinning, "ab" + replacement, -1},
        {"invalid bytes stay ordered", "\xFF", "\xFE", 1},
        {"truncated sequence", "\xF0\x9F", grinning, -1},
    };
    for (const OrderCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sign(compareUtf16(c.a, c.b)), c.expected);
        // Swapping the arguments must flip the sign, and equal pairs stay 0.
        EXPECT_EQ(sign(compareUtf16(c.b, c.a)), -c.expected);
    }
}

}  // namespace
}  // namespace ostrel
