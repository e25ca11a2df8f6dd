// The first message a peer sends on an accepted Bluetooth LE link: read or refused,
// never more than its small size allows.
// fuzz-links: ostrel_link
#include <cstddef>
#include <cstdint>

#include "link/ble/ble_gateway.h"

using namespace ostrel;
using namespace ostrel::link;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const WireMessage message{BleGateway::kPurposeType, Bytes(data, data + size)};
    const auto read = readPurposeMessage(message);
    if (read && read->first.size() > size) __builtin_trap();
    return 0;
}
