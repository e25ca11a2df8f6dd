// Base64 of keys and byte strings in records and peers' messages: every accepted text is
// the one text of its bytes, and nothing but std::invalid_argument comes out of a bad one.
#include <stdexcept>

#include "crypto/common/base64.h"
#include "fuzz/fuzz_support.h"

using namespace ostrel;
using namespace ostrel::crypto;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::textOf(data, size);
    fuzz::expectOnly<std::invalid_argument>([&] {
        const Bytes decoded = fromBase64(text);
        fuzz::require(toBase64(decoded) == text);
    });
    fuzz::require(fromBase64(toBase64(fuzz::bytesOf(data, size))) == Bytes(data, data + size));
    return 0;
}
