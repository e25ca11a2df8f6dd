#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "link/ble/ble_platform.h"
#include "link/hotspot_credentials.h"

namespace ostrel::link {

// What a device announces to nearby devices of its account: its fingerprint, whether it
// can raise a hotspot, and whether it serves a hotspot's credentials over GATT. Only the
// credentials service's answer carries credentials inline; an advertisement never does.
struct ProximityBeacon {
    static constexpr std::uint16_t kCompanyId = 0xFFFF;
    static constexpr std::uint8_t kMagic[2] = {0xCA, 0x09};
    static constexpr std::uint8_t kVersion = 1;

    std::string fingerprint;  // "0123-4567-89AB-CDEF"
    bool canHost = false;
    std::optional<HotspotCredentials> credentials;
    bool credentialsOverGatt = false;

    ProximityBeacon clone() const;
    // FormatError for a malformed fingerprint or a field longer than 255 bytes.
    Bytes toBytes() const;
    // FormatError "beacon truncated reading …", "unsupported beacon version N", or for
    // a short fingerprint or texts that are not UTF-8. Bytes after the last field are
    // ignored.
    static ProximityBeacon fromBytes(ByteView bytes);
    // The same device with these credentials inline and no GATT flag.
    ProximityBeacon withCredentials(HotspotCredentials credentials) const;
};

// The advertisement of a beacon: no name, no services, one manufacturer entry (company
// 0xFFFF, the magic, then the beacon without credentials, flagged as serving them over
// GATT when it has them).
BleAdvertisement proximityAdvertisement(const ProximityBeacon& beacon);
// The beacon of the first manufacturer entry that holds one, or nothing.
std::optional<ProximityBeacon> proximityBeaconOf(const BleAdvertisementEvent& event);

}  // namespace ostrel::link
