#pragma once

#include "application/features/pairing/view/bluetooth_power.h"
#include "common/completer.h"

#include <optional>

namespace ostrel::test {

// A Bluetooth radio the test switches: on or off, an enable request that may switch it
// on or wait until the test lets it finish.
class FakeBluetoothPower final : public BluetoothPower {
public:
    bool on = false;
    bool enableSwitchesOn = false;
    int permissionRequests = 0;
    int enableRequests = 0;
    // While set, enable requests wait for it.
    std::optional<Completer<bool>> enableGate;

    QCoro::Task<bool> requestPermission() override {
        ++permissionRequests;
        co_return true;
    }
    QCoro::Task<bool> requestEnable() override {
        ++enableRequests;
        if (enableGate) {
            Completer<bool> gate = *enableGate;
            co_await gate;
        }
        if (enableSwitchesOn) on = true;
        co_return on;
    }
    QCoro::Task<bool> isPoweredOn() override { co_return on; }

    void switchTo(bool value) {
        on = value;
        emit poweredChanged(value);
    }
};

}  // namespace ostrel::test
