/*
 * Checks the conversion between stored colour text and colours in both directions: a table of
 * accepted and rejected texts, then a round trip through the hex form.
 */
#include "application/theme/color_value.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace ostrel {
namespace {

TEST(ColorValueTest, ReadsEveryStoredForm) {
    struct Row {
        const char* value;
        std::optional<QRgb> expected;
    };
    // Six digits mean full opacity, so #1A2B3C gives 0xFF1A2B3C; with eight, the first two are the
    // alpha. The forms with a space or a plus sign have the right length, so a length check alone
    // would let them through. Names must match in case.
    const std::vector<Row> table{
        {"", std::nullopt},
        {"transparent", 0x00000000},
        {"#1A2B3C", 0xFF1A2B3C},
        {"#1a2b3c", 0xFF1A2B3C},
        {"#801A2B3C", 0x801A2B3C},
        {"#00FFFFFF", 0x00FFFFFF},
        {"#12345", std::nullopt},
        {"#1234567", std::nullopt},
        {"#123456789", std::nullopt},
        {"#12345G", std::nullopt},
        {"# 12345", std::nullopt},
        {"#+12345", std::nullopt},
        {"#", std::nullopt},
        {"teal", 0xFF14B8A6},
        {"ember", 0xFFFF7A1A},
        {"graphite", 0xFF9AA0A6},
        {"Teal", std::nullopt},
        {"TEAL", std::nullopt},
        {"Transparent", std::nullopt},
        {"red", std::nullopt},
    };
    for (const Row& row : table) {
        const auto color = colorFromValue(QString::fromUtf8(row.value));
        ASSERT_EQ(color.has_value(), row.expected.has_value()) << row.value;
        if (color) {
            EXPECT_EQ(color->rgba(), *row.expected) << row.value;
        }
    }
}

TEST(ColorValueTest, HexTextKeepsOpacityAndReadsBack) {
    EXPECT_EQ(hexFromColor(Qt::white), QStringLiteral("#FFFFFFFF"));
    EXPECT_EQ(hexFromColor(QColor::fromRgba(0x0A0B0C0D)), QStringLiteral("#0A0B0C0D"));
    for (QRgb value : {0xFF000000u, 0x00000000u, 0x80FF7A1Au, 0x12345678u, 0xFFFFFFFFu}) {
        const QColor color = QColor::fromRgba(value);
        // rgba() includes the alpha, so 0x00000000 must come back as it was and not as opaque
        // black.
        EXPECT_EQ(colorFromValue(hexFromColor(color))->rgba(), value);
    }
}

}  // namespace
}  // namespace ostrel
