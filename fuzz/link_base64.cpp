// The link codec against the vault's: what one accepts the other accepts, with the same
// bytes, also when decoding where the text lies. (Where the vault's codec lets a byte
// outside the alphabet through, ours is the stricter.)
// fuzz-links: ostrel_link
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "crypto/common/base64.h"
#include "link/base64.h"
#include "link/link_error.h"

using namespace ostrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    bool ours = true;
    Bytes decoded;
    try {
        decoded = link::fromBase64(text);
    } catch (const link::FormatError&) {
        ours = false;
    }
    bool theirs = true;
    Bytes reference;
    try {
        reference = crypto::fromBase64(text);
    } catch (const std::invalid_argument&) {
        theirs = false;
    }
    const bool foreign = text.find_first_not_of(
                             "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=") != std::string_view::npos;
    if (ours && (!theirs || decoded != reference)) __builtin_trap();
    if (!ours && theirs && !foreign) __builtin_trap();
    if (ours) {
        Bytes inPlace(data, data + size);
        const std::size_t n = link::base64::decodeInto(inPlace.data(), std::string_view(reinterpret_cast<const char*>(inPlace.data()), size));
        if (Bytes(inPlace.begin(), inPlace.begin() + static_cast<std::ptrdiff_t>(n)) != decoded) __builtin_trap();
    }
    if (link::toBase64(ByteView(data, size)) != crypto::toBase64(ByteView(data, size))) __builtin_trap();
    return 0;
}
