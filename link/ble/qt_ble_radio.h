#pragma once

#include <memory>

#include "link/ble/ble_platform.h"

namespace ostrel::link {

// The process's one Bluetooth LE adapter, in both roles. Nothing touches the platform
// until a role is first asked for its state; where there is no adapter both roles
// report `unsupported` and nothing is started.
struct BleRadio {
    std::unique_ptr<BleCentralManager> central;
    std::unique_ptr<BlePeripheralManager> peripheral;
};

// The adapter through Qt Bluetooth (BlueZ on Linux). Its peripheral role cannot follow
// centrals' connections there, so this device only dials the data link; the proximity
// beacon and the credentials service work.
BleRadio makeQtBleRadio();

}  // namespace ostrel::link
