// A share payload as it arrives once its envelope has opened: read or refused, and what
// reads is written, read and written again to the same bytes.
// fuzz-links: ostrel_link
#include <cstddef>
#include <cstdint>

#include "link/link_error.h"
#include "link/share/share_payload.h"

using namespace ostrel;
using namespace ostrel::link;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        const SharePayload payload = SharePayload::decode(ByteView(data, size));
        payload.secretCount();
        const Bytes written = payload.encode();
        if (SharePayload::decode(written).encode() != written) __builtin_trap();
    } catch (const FormatError&) {
    }
    return 0;
}
