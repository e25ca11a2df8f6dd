#pragma once

#include "application/core/provider.h"

#include <functional>

class QWidget;

namespace ostrel {

class BluetoothPower;
class ProviderContainer;

// The Bluetooth radio as the pairing screens see it: over the BLE gateway's adapter, or
// a radio that is never on where there is none.
extern const Provider<BluetoothPower> bluetoothPowerProvider;

// The new device's pairing panel for the first-run join page.
QWidget* makeJoinPairingPanel(ProviderContainer& container, std::function<void()> onJoined);
// "Add a device", to push over the linked-devices screen.
QWidget* makeAddDeviceScreen(ProviderContainer& container);
// The incoming pairing sheet's listener, for as long as `root` (inside the window's sheet
// host) exists.
void attachIncomingPairingListener(ProviderContainer& container, QWidget* root);
// The vault screen's offer to set a removal password after a pairing added a device.
void attachRemovalPasswordNudge(ProviderContainer& container, QWidget* vaultScreen);

}  // namespace ostrel
