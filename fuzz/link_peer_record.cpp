// A remembered peer as a stored JSON record.
// fuzz-links: ostrel_link
#include <cstddef>
#include <cstdint>

#include "link/link_error.h"
#include "link/peer.h"

using namespace ostrel;
using namespace ostrel::link;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        const Peer peer = Peer::fromJson(json::parseObject(ByteView(data, size)));
        if (Peer::fromJson(peer.toJson()) != peer) __builtin_trap();
    } catch (const FormatError&) {
    }
    return 0;
}
