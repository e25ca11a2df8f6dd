#pragma once

#include "tests/support/qt/sight.h"

#include <QString>
#include <QWidget>

namespace ostrel::test {

// Switches the theme in force to dark and back to light while `screen` stays up, as the
// program does at run time, and looks at it in each (see `lookAt`, which also saves the
// pictures with the suffixes "-dark" and "-light"): every text readable against what is
// behind it, the page as dark or as light as the theme, and no widget carrying colours
// of its own in a stylesheet. Leaves the light theme in force.
void lookInBothThemes(QWidget& screen, const QString& name, const LookFor& expect = {});

}  // namespace ostrel::test
