#pragma once

#include <QString>

namespace ostrel {

// What this platform offers, fixed for the life of the process. Setup reads
// `deviceKeyInHardware` and, when it is false, advises a longer master password.
struct PlatformCapabilities {
    bool localNetworkPairing = true;
    // The device secret is kept in dedicated hardware (a TPM-bound or secure-enclave key).
    bool deviceKeyInHardware = false;
    bool biometricUnlock = false;
    bool cameraScanner = false;
    bool screenCaptureProtection = false;
    bool wifiHotspot = false;
    QString platformName;

    // The truth for the machine this build runs on. On Linux the device secret is a
    // private file protected by the user's account, not hardware.
    static PlatformCapabilities current();
};

}  // namespace ostrel
