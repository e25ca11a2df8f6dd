#pragma once

#include "application/core/provider.h"

namespace ostrel {

namespace link {
struct BleRadio;
}

// The process's Bluetooth LE adapter in both roles, under the gateway: the real one
// through Qt Bluetooth. Tests that unlock a vault give the radio of a device without an
// adapter, so nothing of theirs reaches a real one.
extern const Provider<link::BleRadio> bleRadioProvider;

}  // namespace ostrel
