/*
 * Converts byte strings to and from padded base64 text through libsodium.
 */
#include "crypto/vault/base64.h"

#include <sodium.h>

#include <stdexcept>

namespace ostrel::crypto {

namespace {
constexpr int kVariant = sodium_base64_VARIANT_ORIGINAL;
}

std::string toBase64(ByteView bytes) {
    std::string text(sodium_base64_encoded_len(bytes.size(), kVariant), '\0');
    sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), kVariant);
    text.resize(text.size() - 1);  // the encoder's terminating NUL
    return text;
}

Bytes fromBase64(std::string_view text) {
    // An upper bound, trimmed below: 8 characters reserve 9 bytes and decode to at most 6.
    Bytes out(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    const char* end = nullptr;
    // Given an end pointer, libsodium stops at a foreign character without failing, so comparing
    // end with the text's end is what rejects trailing input.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end, kVariant) != 0 ||
        end != text.data() + text.size()) {
        throw std::invalid_argument("invalid base64");
    }
    out.resize(length);
    return out;
}

}  // namespace ostrel::crypto
