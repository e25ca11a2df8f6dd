#pragma once

#include <QString>

class QWidget;

namespace ostrel::test {

// Saves a PNG of the widget as `name`.png in the folder named by the environment
// variable OSTREL_SCREENSHOTS (created if needed); does nothing when it is unset.
// Returns the file written, or an empty text.
QString saveScreenshot(QWidget& widget, const QString& name);

}  // namespace ostrel::test
