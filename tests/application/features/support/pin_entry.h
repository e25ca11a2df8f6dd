#pragma once

#include <QString>

namespace ostrel {
class PinPad;
}

namespace ostrel::test {

// Taps the digits on the pad's keys, then its confirm key.
void enterPin(PinPad& pad, const QString& digits);

}  // namespace ostrel::test
