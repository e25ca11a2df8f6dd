// A peer's "request" body, read before it is verified.
// fuzz-links: ostrel_link
#include <cstddef>
#include <cstdint>

#include "link/link_error.h"
#include "link/share/share_request.h"

using namespace ostrel;
using namespace ostrel::link;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        ShareRequest::decode(ByteView(data, size));
    } catch (const FormatError&) {
    }
    return 0;
}
