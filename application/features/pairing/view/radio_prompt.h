#pragma once

#include "application/features/pairing/view/bluetooth_power.h"

#include <QString>

#include <functional>
#include <memory>

class QWidget;

namespace ostrel {

// What the radio prompt needs: the Bluetooth radio and a look at the network.
struct RadioPromptInputs {
    std::shared_ptr<BluetoothPower> bluetooth;
    std::function<bool()> hasUsableAddress = hasUsableNetworkAddress;
};

inline const QString kRadioPromptTitle = QStringLiteral("Turn on Wi-Fi or Bluetooth");
inline const QString kRadioPromptText =
    QStringLiteral("Adding a device needs Wi-Fi or Bluetooth to find it. Turn one on in Settings, then try again.");
inline const QString kRadioPromptRetry = QStringLiteral("Try again");

// Makes sure another device can find this one before pairing starts: true once Bluetooth
// is on or a usable network address exists. Until then it asks the user, over `context`'s
// window, to turn one on ("Try again" looks again); false when the user cancels or
// `context` goes away.
QCoro::Task<bool> ensureRadiosForPairing(QWidget* context, RadioPromptInputs inputs);

}  // namespace ostrel
