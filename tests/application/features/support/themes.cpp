/*
 * Applies each theme to a screen that is already up, looks at it and measures the mean lightness
 * of the whole picture, then searches the child widgets for stylesheets.
 */
#include "tests/application/features/support/themes.h"

#include "application/theme/ostrel_theme.h"
#include "tests/support/qt/widget_driver.h"

#include <gtest/gtest.h>

namespace ostrel::test {

void lookInBothThemes(QWidget& screen, const QString& name, const LookFor& expect) {
    // Dark comes first, so that light is the theme left in force.
    for (const bool dark : {true, false}) {
        OstrelTheme::apply(OstrelTheme::forAccent(QString(), dark));
        WidgetDriver::pump();
        const QString shot = name + (dark ? QStringLiteral("-dark") : QStringLiteral("-light"));
        lookAt(screen, shot, expect);
        const double lightness = meanLightness(screen.grab().toImage());
        // The two limits leave a gap between them: a page that switched only halfway, at 0.5 say,
        // fails in either theme.
        if (dark) {
            EXPECT_LT(lightness, 0.35) << shot.toStdString() << ": the page did not turn dark";
        } else {
            EXPECT_GT(lightness, 0.65) << shot.toStdString() << ": the page did not turn light";
        }
    }
    // Runs after both switches, so it also finds a stylesheet that a widget set on itself in
    // answer to a theme change.
    for (QWidget* widget : screen.findChildren<QWidget*>()) {
        EXPECT_TRUE(widget->styleSheet().isEmpty())
            << name.toStdString() << ": " << widget->metaObject()->className() << " has a stylesheet of its own";
    }
}

}  // namespace ostrel::test
