#pragma once

namespace ostrel::link {

// The fixed UUIDs of the Bluetooth LE data link (lower case, as the platform layer
// reports them).
struct BleIds {
    // The data service; also what the scanner looks for by default.
    static constexpr const char* service = "c4a0be51-0d31-4b2f-9a34-7f1e5c9d8a01";
    // Written by the central (write with response).
    static constexpr const char* toPeripheral = "c4a0be51-0d31-4b2f-9a34-7f1e5c9d8a02";
    // Notified by the peripheral.
    static constexpr const char* toCentral = "c4a0be51-0d31-4b2f-9a34-7f1e5c9d8a03";
    // Advertised and scanned for while pairing by QR code.
    static constexpr const char* qrDiscovery = "c4a0be51-0d31-4b2f-9a34-7f1e5c9d8a04";
    // The read-only service a hosting device serves its hotspot credentials on.
    static constexpr const char* credentialsService = "c4a0be51-0d31-4b2f-9a34-7f1e5c9d8b01";
    static constexpr const char* credentialsCharacteristic = "c4a0be51-0d31-4b2f-9a34-7f1e5c9d8b02";
};

}  // namespace ostrel::link
