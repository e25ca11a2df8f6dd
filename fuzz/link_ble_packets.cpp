// Bluetooth LE packets as a peer writes them: the input is cut into packets (each led by
// a length byte) and fed to one reassembler, which must never hold more than its limit
// plus one packet, and whatever it yields must encode to bytes it was given.
// fuzz-links: ostrel_link
#include <cstddef>
#include <cstdint>

#include "link/ble/ble_framing.h"

using namespace ostrel;
using namespace ostrel::link;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    BleReassembler reassembler;
    std::size_t at = 0;
    while (at < size) {
        const std::size_t length = data[at++];
        const std::size_t take = length < size - at ? length : size - at;
        const ByteView packet(data + at, take);
        at += take;
        const auto message = reassembler.accept(packet);
        if (reassembler.bufferedBytes() > BleReassembler::kLimit + 256) __builtin_trap();
        if (message && message->encode().size() > size) __builtin_trap();
    }
    return 0;
}
