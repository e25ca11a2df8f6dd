/*
 * Checks the icon font and what is drawn with it, by glyph index and by pixel. Codepoints are
 * compared with the glyphs that the font's own ligatures give for the same names, so the font
 * itself is the reference. The colour tests paint into images and look at fully opaque pixels
 * only. The last test changes the application's theme and puts the default back when it ends.
 */
#include "application/theme/material_icons.h"

#include "application/theme/ostrel_theme.h"
#include "tests/support/qt/qt_app.h"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QRawFont>
#include <QTextLayout>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

// The glyph the font's own ligature makes of a name, e.g. "backspace".
quint32 ligatureGlyph(const QString& name) {
    QTextLayout layout(name, MaterialIcons::font(24));
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    const auto runs = layout.glyphRuns();
    // Anything but a single glyph means the font has no ligature for the name. The 0 returned then
    // is also the index of the missing glyph, so the caller checks separately that its own index
    // is not 0; otherwise two failures would compare equal.
    if (runs.size() != 1 || runs.first().glyphIndexes().size() != 1) return 0;
    return runs.first().glyphIndexes().first();
}

TEST(MaterialIconsTest, BundledFontLoadsAndEveryCodepointIsTheNamedIcon) {
    test::qtApp();
    EXPECT_TRUE(QFile::exists(QStringLiteral(":/fonts/MaterialIcons-Regular.ttf")));
    EXPECT_EQ(MaterialIcons::family(), QStringLiteral("Material Icons"));
    const QRawFont raw = QRawFont::fromFont(MaterialIcons::font(24));
    ASSERT_TRUE(raw.isValid());
    for (const char* name : {"backspace", "arrow_forward", "visibility", "visibility_off", "link"}) {
        const auto point = MaterialIcons::codepoint(QLatin1String(name));
        ASSERT_TRUE(point) << name;
        const auto indexes = raw.glyphIndexesForString(QString::fromUcs4(&*point, 1));
        ASSERT_EQ(indexes.size(), 1) << name;
        EXPECT_NE(indexes.first(), 0u) << name;
        EXPECT_EQ(indexes.first(), ligatureGlyph(QLatin1String(name))) << name;
    }
    EXPECT_FALSE(MaterialIcons::codepoint(QStringLiteral("no_such_icon")));
}

TEST(MaterialIconsTest, PaintsInTheGivenColour) {
    test::qtApp();
    QImage image(32, 32, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    MaterialIcons::paint(painter, QRectF(0, 0, 32, 32), MaterialIcons::kBackspace, QColor(0, 0, 255));
    painter.end();
    int inked = 0;
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            const QColor pixel = image.pixelColor(x, y);
            // Antialiased edges are partly transparent and their colour is rounded, so only solid
            // pixels are compared.
            if (pixel.alpha() == 255) {
                ++inked;
                EXPECT_EQ(pixel.blue(), 255);
                EXPECT_EQ(pixel.red(), 0);
            }
        }
    }
    // Without this a blank image would pass, as the checks in the loop would not run at all.
    EXPECT_GT(inked, 50);
}

// The colour most of the icon's ink has.
QColor inkOf(const QIcon& icon) {
    // A ratio of 1.0 keeps the picture at 24 by 24 pixels whatever the screen's scale.
    const QImage image = icon.pixmap(QSize(24, 24), 1.0).toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // Takes the first solid pixel, row by row from the top. With none, the invalid colour
            // returned below equals no theme colour.
            if (qAlpha(image.pixel(x, y)) == 255) return image.pixelColor(x, y);
        }
    }
    return {};
}

TEST(MaterialIconsTest, AnIconIsDrawnInItsRoleOfTheThemeInForce) {
    test::qtApp();
    // Made once, before the themes change: the same icon has to follow each theme applied in the
    // loop.
    const QIcon icon = MaterialIcons::icon(MaterialIcons::kLink, Tone::Accent);
    ASSERT_FALSE(icon.isNull());
    for (const bool dark : {true, false}) {
        OstrelTheme::apply(OstrelTheme::forAccent(QStringLiteral("teal"), dark));
        EXPECT_EQ(inkOf(icon), OstrelTheme::current().colors.accent) << dark;
        // Drawn once per size and colour: a control repainting with the same icon copies it.
        EXPECT_EQ(icon.pixmap(QSize(24, 24), 1.0).cacheKey(), icon.pixmap(QSize(24, 24), 1.0).cacheKey()) << dark;
    }
    // The loop ended with the light teal theme, which is still in force here.
    const QImage disabled = icon.pixmap(QSize(24, 24), 1.0, QIcon::Disabled).toImage();
    bool muted = false;
    for (int y = 0; y < disabled.height() && !muted; ++y) {
        for (int x = 0; x < disabled.width() && !muted; ++x) {
            // Each pass overwrites the flag, so both loops stop at the first match to keep it.
            muted = qAlpha(disabled.pixel(x, y)) == 255 && disabled.pixelColor(x, y) == colors().textMuted;
        }
    }
    EXPECT_TRUE(muted);
    OstrelTheme::apply(OstrelTheme::forAccent(QString(), false));
}

}  // namespace
}  // namespace ostrel
