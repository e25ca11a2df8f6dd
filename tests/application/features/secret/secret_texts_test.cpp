/*
 * Checks three text helpers against tables of input and expected output: the mask for hidden
 * values, the grade of a password's strength and the age of a history entry. The helpers are plain
 * calls, so no window, vault or event loop is set up. The strength and age tables have a row on
 * both sides of each limit, so a shifted limit shows up as a failing row, and the input is printed
 * with it.
 */
#include <gtest/gtest.h>

#include <QDateTime>

#include "application/features/secret/controller/history_age.h"
#include "application/features/secret/controller/strength_grade.h"
#include "application/features/secret/controller/value_mask.h"
#include "domain/keys/key_types.h"

namespace ostrel::test {
namespace {

using domain::KeyTypes;

// An empty value stays empty, and a secret of 2 or of 28 characters gets the same mask, so its
// length does not show. A long enough identifier becomes four bullets and its last four
// characters: "2345 6789 0123" ends in 0123.
TEST(ValueMask, SecretsShowAFixedMaskAndOnlyIdentifiersKeepTheirLastFour) {
    const QString eight(kMaskLength, QChar(u'\u2022'));
    struct Case {
        const char* type;
        QString value;
        QString shown;
    };
    const std::vector<Case> cases{
        {"password", "", ""},
        {"password", "ab", eight},
        {"password", "correct horse battery staple", eight},
        {"pin", "1234", eight},
        {"cvv", "123", eight},
        {"email", "me@example.com", eight},
        {"card_number", "4111 1111 1111 1234", QStringLiteral("\u2022\u2022\u2022\u20221234")},
        {"aadhaar", "2345 6789 0123", QStringLiteral("\u2022\u2022\u2022\u20220123")},
        {"passport", "A1234567", eight},  // too short to hide anything beside its tail
        // Counted and cut by code points: the emoji at the end stays whole.
        {"passport", QStringLiteral("ABCDEFG12\U0001F600"), QStringLiteral("\u2022\u2022\u2022\u2022G12\U0001F600")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(maskValue(c.value, KeyTypes::byId(c.type)), c.shown) << c.type << " " << c.value.toStdString();
    }
    // Passwords of every length look alike.
    EXPECT_EQ(maskValue("x", KeyTypes::byId("password")), maskValue(QString(60, u'x'), KeyTypes::byId("password")));
}

// The value has 11 code points but 14 QChars, as each emoji takes two. Its last four code points
// are the 8 and three emoji, seven QChars in all. A cut of four QChars would keep two whole emoji
// and pass the pair checks, which is why the ending is compared as well.
TEST(ValueMask, TheTailNeverSplitsASurrogatePair) {
    const QString value = QStringLiteral("12345678\U0001F510\U0001F511\U0001F512");
    const QString masked = maskValue(value, KeyTypes::byId("card_number"));
    for (qsizetype i = 0; i < masked.size(); ++i) {
        if (masked[i].isHighSurrogate()) {
            // ASSERT and not EXPECT, so that the test stops before it reads past the end of the
            // string.
            ASSERT_LT(i + 1, masked.size());
            EXPECT_TRUE(masked[i + 1].isLowSurrogate());
        }
        if (masked[i].isLowSurrogate()) {
            ASSERT_GT(i, 0);
            EXPECT_TRUE(masked[i - 1].isHighSurrogate());
        }
    }
    EXPECT_TRUE(masked.endsWith(QStringLiteral("8\U0001F510\U0001F511\U0001F512")));
}

// Each limit belongs to the higher grade: 40 is Fair, 60 Strong, 80 Excellent. The number is
// rounded for the text only, so 39.86 reads "40 bits" and is still Weak.
TEST(StrengthGrade, GradesGoByTheExactBitsAndTheTextRoundsThem) {
    struct Case {
        double bits;
        QString text;
        double fill;
        Tone tone;
    };
    const std::vector<Case> cases{
        {0, "Weak \u00b7 0 bits", 0.25, Tone::Danger},
        {39.86, "Weak \u00b7 40 bits", 0.25, Tone::Danger},
        {40, "Fair \u00b7 40 bits", 0.5, Tone::Accent},
        {50.13, "Fair \u00b7 50 bits", 0.5, Tone::Accent},
        {59.97, "Fair \u00b7 60 bits", 0.5, Tone::Accent},
        {60, "Strong \u00b7 60 bits", 0.75, Tone::Success},
        {79.99, "Strong \u00b7 80 bits", 0.75, Tone::Success},
        {80, "Excellent \u00b7 80 bits", 1.0, Tone::Success},
        {125.3, "Excellent \u00b7 125 bits", 1.0, Tone::Success},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StrengthGrade::text(c.bits), c.text) << c.bits;
        EXPECT_EQ(StrengthGrade::of(c.bits).fill, c.fill) << c.bits;
        EXPECT_EQ(StrengthGrade::of(c.bits).tone, c.tone) << c.bits;
    }
}

TEST(HistoryAge, CutsToWholeUnitsAndFallsBackToTheDate) {
    // Noon in local time, because the last row compares a date: seven days back is 7 March, even
    // if the clocks changed by an hour in between.
    const std::int64_t now = QDateTime(QDate(2026, 3, 14), QTime(12, 0)).toMSecsSinceEpoch();
    constexpr std::int64_t s = 1000, m = 60 * s, h = 60 * m, d = 24 * h;
    // An age below zero, from a clock that runs ahead, reads like a fresh one. From one minute on
    // the largest whole unit counts, and from seven days on the date takes over.
    const std::vector<std::pair<std::int64_t, QString>> cases{
        {-5 * m, "just now"}, {0, "just now"},   {59 * s, "just now"}, {60 * s, "1m ago"}, {59 * m, "59m ago"},
        {60 * m, "1h ago"},   {23 * h, "23h ago"}, {24 * h, "1d ago"}, {6 * d, "6d ago"},  {7 * d, "2026-03-07"},
    };
    for (const auto& [age, text] : cases) EXPECT_EQ(historyAge(now, now - age), text) << age;
}

}  // namespace
}  // namespace ostrel::test
