/*
 * Enters a PIN by clicking the pad's own keys, one click per character and then confirm; an empty
 * string clicks confirm alone.
 */
#include "tests/application/features/support/pin_entry.h"

#include "application/shared/pin_pad.h"
#include "tests/support/qt/widget_driver.h"

namespace ostrel::test {

void enterPin(PinPad& pad, const QString& digits) {
    for (const QChar digit : digits) WidgetDriver::click(pad.key(QString(digit)));
    WidgetDriver::click(pad.key(PinPad::kConfirm));
}

}  // namespace ostrel::test
