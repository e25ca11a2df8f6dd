// The bundle inside an opened share file: lengths, ids, meta JSON and the payload.
// fuzz-links: ostrel_link
#include <cstddef>
#include <cstdint>

#include "link/link_error.h"
#include "link/share/share_file.h"

using namespace ostrel;
using namespace ostrel::link;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        const ShareFileContents contents = ShareFile::readBundle(ByteView(data, size));
        const Bytes written = ShareFile::writeBundle(contents.payload, contents.attachments);
        const ShareFileContents again = ShareFile::readBundle(written);
        if (ShareFile::writeBundle(again.payload, again.attachments) != written) __builtin_trap();
    } catch (const FormatError&) {
    }
    return 0;
}
