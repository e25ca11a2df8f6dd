// TXT records of DNS-SD services that other devices publish: the reader must stop at its
// caps and never read past the bytes it was given.
// fuzz-links: ostrel_link
#include <cstddef>
#include <cstdint>

#include "link/lan/txt_record.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ostrel::link::readTxtRecord(ostrel::ByteView(data, size));
    return 0;
}
