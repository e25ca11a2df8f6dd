// A proximity beacon as a nearby device advertises it or serves it over GATT: read or
// refused with a format error, and what reads writes back to a beacon that reads the same.
// fuzz-links: ostrel_link
#include <cstddef>
#include <cstdint>

#include "link/ble/proximity_beacon.h"

using namespace ostrel;
using namespace ostrel::link;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        const ProximityBeacon beacon = ProximityBeacon::fromBytes(ByteView(data, size));
        const ProximityBeacon again = ProximityBeacon::fromBytes(beacon.toBytes());
        if (again.fingerprint != beacon.fingerprint || again.canHost != beacon.canHost) __builtin_trap();
    } catch (const FormatError&) {
    }
    return 0;
}
