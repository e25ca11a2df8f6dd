#pragma once

#include <functional>
#include <string>
#include <vector>

class QWidget;

namespace ostrel {

// The places the vault screen leads to that other parts of the program own, and the
// services it hands work to: the composition root picks each one.
class VaultScreenRoutes {
public:
    virtual ~VaultScreenRoutes() = default;
    // The entries of the "More" menu, over the page `anchor` lies in.
    virtual void openPreferences(QWidget* anchor) = 0;
    virtual void openLinkedDevices(QWidget* anchor) = 0;
    virtual void openReceiveByQr(QWidget* anchor) = 0;
    virtual void importFile(QWidget* anchor) = 0;
    // Sends the items (no two of them nested) to a nearby device.
    virtual void shareItems(QWidget* anchor, std::vector<std::string> nodeIds) = 0;
    // Asks for the platform's biometric prompt and, on success, turns biometric unlock
    // off; calls `done` with whether it was turned off.
    virtual void disableBiometrics(QWidget* anchor, std::function<void(bool)> done) = 0;
};

}  // namespace ostrel
