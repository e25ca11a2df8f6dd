/*
 * Checks the colour palettes, from the list of accents to the finished themes. A preference,
 * either an accent's id or a hex colour, is turned into a palette by ThemeAccents; the default and
 * unusable ones give the fixed tables of OstrelColors. OstrelTheme then carries a palette into the
 * Qt palette and the style sheet. Colours are written as 0xAARRGGBB, with alpha first.
 */
#include "application/theme/color_value.h"
#include "application/theme/ostrel_theme.h"
#include "application/theme/theme_accents.h"

#include <gtest/gtest.h>

#include <vector>

namespace ostrel {
namespace {

TEST(ThemeAccentsTest, SixteenAccentsInTheirOrder) {
    const auto& all = ThemeAccents::all();
    // Fatal on a mismatch, since front(), back() and the index 10 below need the entries to be
    // there.
    ASSERT_EQ(all.size(), 16u);
    EXPECT_EQ(all.front().id, QStringLiteral("ember"));
    EXPECT_EQ(all.front().label, QStringLiteral("Ember"));
    EXPECT_EQ(all.back().id, QStringLiteral("graphite"));
    EXPECT_EQ(all[10].id, QStringLiteral("teal"));
}

TEST(ThemeAccentsTest, DefaultPreferencesGiveTheFixedPalettes) {
    // Empty, the default's id in either case, a malformed hex colour and an unknown id all end at
    // the same palettes.
    for (const QString& preference : {QString(), QStringLiteral("ember"), QStringLiteral("Ember"),
                                      QStringLiteral("#nothex"), QStringLiteral("unknown")}) {
        EXPECT_EQ(ThemeAccents::light(preference), OstrelColors::light()) << preference.toStdString();
        EXPECT_EQ(ThemeAccents::dark(preference), OstrelColors::dark()) << preference.toStdString();
    }
    // The defaults are their own tables, not the derivation applied to ember.
    EXPECT_NE(ThemeAccents::accented(OstrelColors::light(), QColor::fromRgba(0xFFFF7A1A), false),
              OstrelColors::light());
}

TEST(ThemeAccentsTest, DerivesTheAccentColoursOfEachMode) {
    struct Row {
        const char* preference;
        bool dark;
        QRgb onAccent, accentText, accentPressed, accentSoft, onAccentSoft;
    };
    // The derived colours keep the accent's hue and move its HSL lightness. Pressed goes 0.08 up
    // in the light mode and 0.08 down in the dark: teal at 0.40 gives 0.48 (18DDC7) and 0.32
    // (109385). The soft fill lies near 0.90 or 0.16, and the text on it near 0.32 or 0.82. Accent
    // text is darkened to about 0.38 in the light mode when the accent is lighter, as blue is at
    // 0.60.
    const std::vector<Row> table{
        // amber is light enough for dark text on it; blue and teal are not
        {"amber", false, 0xFF140A02, 0xFFB97708, 0xFFF7B64A, 0xFFF6EAD5, 0xFF9C6407},
        {"amber", true, 0xFF140A02, 0xFFF5A623, 0xFFE5930A, 0xFF483109, 0xFFFBDBA7},
        {"blue", false, 0xFFFFFFFF, 0xFF094CB9, 0xFF629BF8, 0xFFD5E2F6, 0xFF07409C},
        {"blue", true, 0xFFFFFFFF, 0xFF3B82F6, 0xFF1469F4, 0xFF092148, 0xFFA7C7FB},
        // teal's lightness is 0.40: kept in the light mode, raised to 0.62 in the dark
        {"teal", false, 0xFFFFFFFF, 0xFF14B8A6, 0xFF18DDC7, 0xFFD7F4F1, 0xFF109385},
        {"teal", true, 0xFFFFFFFF, 0xFF50ECDB, 0xFF109385, 0xFF0D453F, 0xFFACF6EE},
        {"#FF9AA0A6", true, 0xFFFFFFFF, 0xFF9AA0A6, 0xFF848C93, 0xFF27292B, 0xFFCED1D4},
    };
    for (const Row& row : table) {
        const QString preference = QString::fromUtf8(row.preference);
        const OstrelColors base = row.dark ? OstrelColors::dark() : OstrelColors::light();
        const OstrelColors c = row.dark ? ThemeAccents::dark(preference) : ThemeAccents::light(preference);
        // Dereferenced unchecked, so each preference in the table must be one that
        // colorFromValue() can read.
        const QColor chosen = *colorFromValue(preference);
        const std::string name = std::string(row.preference) + (row.dark ? " dark" : " light");
        EXPECT_EQ(c.accent, chosen) << name;
        EXPECT_EQ(c.accentRaw, chosen) << name;
        EXPECT_EQ(c.onAccent.rgba(), row.onAccent) << name;
        EXPECT_EQ(c.accentText.rgba(), row.accentText) << name;
        // The focus colour has no column of its own, because it is expected to equal the accent
        // text.
        EXPECT_EQ(c.focus.rgba(), row.accentText) << name;
        EXPECT_EQ(c.accentPressed.rgba(), row.accentPressed) << name;
        EXPECT_EQ(c.accentSoft.rgba(), row.accentSoft) << name;
        EXPECT_EQ(c.onAccentSoft.rgba(), row.onAccentSoft) << name;
        // The other eleven stay those of the mode's default palette.
        OstrelColors rest = c;
        // Puts the eight accent-dependent fields back to the base, so that comparing whole
        // palettes shows a change in any other field. A further field derived from the accent has
        // to be added here.
        rest.accent = base.accent, rest.accentPressed = base.accentPressed, rest.onAccent = base.onAccent;
        rest.accentSoft = base.accentSoft, rest.onAccentSoft = base.onAccentSoft, rest.accentText = base.accentText;
        rest.focus = base.focus, rest.accentRaw = base.accentRaw;
        EXPECT_EQ(rest, base) << name;
    }
}

TEST(OstrelColorsTest, GlassFollowsTheBackgroundAndLerpReachesBothEnds) {
    const OstrelColors light = OstrelColors::light();
    const OstrelColors dark = OstrelColors::dark();
    EXPECT_FALSE(light.isDark());
    EXPECT_TRUE(dark.isDark());
    // The fill is white over a light background and black over a dark one, while the edge is the
    // reverse; only the alpha tells the plain fill (0x80) from the strong one (0xB3).
    EXPECT_EQ(light.glassFill().rgba(), 0x80FFFFFFu);
    EXPECT_EQ(light.glassFillStrong().rgba(), 0xB3FFFFFFu);
    EXPECT_EQ(light.glassEdge().rgba(), 0x12000000u);
    EXPECT_EQ(light.glassSheet().rgba(), 0xD1FFFFFFu);
    EXPECT_EQ(dark.glassFill().rgba(), 0x33000000u);
    EXPECT_EQ(dark.glassFillStrong().rgba(), 0x59000000u);
    EXPECT_EQ(dark.glassEdge().rgba(), 0x14FFFFFFu);
    EXPECT_EQ(dark.glassSheet().rgba(), 0xB80B0B0Du);

    // Whole palettes are compared, so at both ends no field may be off even by rounding.
    EXPECT_EQ(light.lerp(dark, 0.0), light);
    EXPECT_EQ(light.lerp(dark, 1.0), dark);
    EXPECT_EQ(light.lerp(dark, 0.5).background.rgba(), 0xFF858586u);
}

TEST(OstrelThemeTest, TypeScaleAndThemesCarryTheirPalette) {
    const OstrelTheme light = OstrelTheme::lightWith(OstrelColors::light());
    const OstrelTheme dark = OstrelTheme::darkWith(ThemeAccents::dark(QStringLiteral("teal")));
    EXPECT_FALSE(light.dark);
    EXPECT_TRUE(dark.dark);
    // The highlight is the accent as chosen, not the 50ECDB that teal's accent text is raised to
    // in the dark mode.
    EXPECT_EQ(dark.palette.color(QPalette::Highlight), QColor::fromRgba(0xFF14B8A6));
    EXPECT_EQ(light.palette.color(QPalette::Window), Qt::white);
    EXPECT_EQ(light.text.bodySmall.tone, Tone::Muted);
    EXPECT_EQ(light.text.displaySmall.size, 34);
    EXPECT_EQ(light.text.headlineSmall.weight, 600);
    EXPECT_DOUBLE_EQ(light.text.labelSmall.letterSpacing, 0.6);
    // The light default's accent is E8620A, which is 232, 98, 10 in decimal; teal's 14B8A6 below
    // is 20, 184, 166.
    EXPECT_TRUE(light.styleSheet.contains(QStringLiteral("rgba(232, 98, 10, 255)")));  // the accent
    EXPECT_TRUE(dark.styleSheet.contains(QStringLiteral("rgba(20, 184, 166, 255)")));
    const TextStyle mono = OstrelTypography::mono(Tone::Text, 12);
    EXPECT_TRUE(mono.font().families().contains(QStringLiteral("DejaVu Sans Mono")));
    EXPECT_EQ(mono.font().pixelSize(), 12);
}

}  // namespace
}  // namespace ostrel
