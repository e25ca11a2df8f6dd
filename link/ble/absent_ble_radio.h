#pragma once

#include "link/ble/qt_ble_radio.h"

namespace ostrel::link {

// The radio of a device without a Bluetooth LE adapter: both roles report `unsupported`
// and refuse every request at once, touching no platform service. Where the adapter is
// known to be missing (and in tests that must never reach a real one) the gateway runs
// over it and simply never comes up.
BleRadio makeAbsentBleRadio();

}  // namespace ostrel::link
