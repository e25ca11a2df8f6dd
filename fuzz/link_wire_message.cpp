// A TCP frame's contents as a wire message: read or dropped, and what reads encodes back
// to the same bytes.
// fuzz-links: ostrel_link
#include <cstddef>
#include <cstdint>

#include "link/transport/wire_message.h"

using namespace ostrel;
using namespace ostrel::link;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto message = WireMessage::decode(ByteView(data, size));
    if (message && message->encode() != Bytes(data, data + size)) __builtin_trap();
    return 0;
}
