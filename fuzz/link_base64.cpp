// The base64 codec against libsodium's: what one accepts the other accepts, with the same
// bytes and the same text, also when decoding where the text lies; the protocols' form of
// it raises nothing but FormatError. (libsodium reads every byte from 0x80 up as '/', so
// a text holding a byte outside the alphabet is ours to refuse.)
// fuzz-links: ostrel_link
#include <sodium.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "crypto/common/base64.h"
#include "link/base64.h"
#include "link/link_error.h"

using namespace ostrel;

namespace {

std::optional<Bytes> sodiumDecoded(std::string_view text) {
    Bytes out(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size()) {
        return std::nullopt;
    }
    out.resize(length);
    return out;
}

std::string sodiumText(ByteView bytes) {
    std::string text(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    text.pop_back();
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::optional<Bytes> decoded;
    try {
        decoded = crypto::fromBase64(text);
    } catch (const std::invalid_argument&) {
        // Refused: compared with the reference decoder below.
    }
    const std::optional<Bytes> reference = sodiumDecoded(text);
    const bool foreign = text.find_first_not_of(
                             "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=") != std::string_view::npos;
    if (decoded && decoded != reference) __builtin_trap();
    if (!decoded && reference && !foreign) __builtin_trap();
    try {
        if (link::fromBase64(text) != decoded) __builtin_trap();
    } catch (const link::FormatError&) {
        if (decoded) __builtin_trap();
    }
    if (decoded) {
        Bytes inPlace(data, data + size);
        const std::optional<std::size_t> n = crypto::base64::decodeInto(
            inPlace.data(), std::string_view(reinterpret_cast<const char*>(inPlace.data()), size));
        if (!n || Bytes(inPlace.begin(), inPlace.begin() + static_cast<std::ptrdiff_t>(*n)) != *decoded) {
            __builtin_trap();
        }
    }
    if (crypto::toBase64(ByteView(data, size)) != sodiumText(ByteView(data, size))) __builtin_trap();
    return 0;
}
