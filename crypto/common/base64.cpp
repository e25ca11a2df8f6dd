#include "crypto/common/base64.h"

#include <sodium.h>

#include <stdexcept>

namespace ostrel::crypto {

namespace {
constexpr int kVariant = sodium_base64_VARIANT_ORIGINAL;

// Encodes into the buffer's tail; the encoder writes a terminating NUL that is dropped.
template <typename Out>
void encodeInto(Out& out, ByteView bytes) {
    const std::size_t start = out.size();
    const std::size_t encodedWithNul = sodium_base64_encoded_len(bytes.size(), kVariant);
    out.resize(start + encodedWithNul);
    sodium_bin2base64(reinterpret_cast<char*>(out.data() + start), encodedWithNul, bytes.data(), bytes.size(),
                      kVariant);
    out.resize(out.size() - 1);
}
}  // namespace

std::string toBase64(ByteView bytes) {
    std::string text;
    encodeInto(text, bytes);
    return text;
}

void appendBase64(Bytes& out, ByteView bytes) { encodeInto(out, bytes); }

void appendBase64(SecureString& out, ByteView bytes) { encodeInto(out, bytes); }

Bytes fromBase64(std::string_view text) {
    Bytes out;
    appendFromBase64(out, text);
    return out;
}

void appendFromBase64(Bytes& out, std::string_view text) {
    // libsodium's decoder reads every byte from 0x80 up as '/', so it would accept many
    // texts for one byte string; only the alphabet itself and the padding may pass.
    for (const char c : text) {
        const bool inAlphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '+' || c == '/' || c == '=';
        if (!inAlphabet) throw std::invalid_argument("invalid base64");
    }
    const std::size_t start = out.size();
    out.resize(start + text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(out.data() + start, out.size() - start, text.data(), text.size(), nullptr, &length, &end,
                          kVariant) != 0 ||
        end != text.data() + text.size()) {
        out.resize(start);
        throw std::invalid_argument("invalid base64");
    }
    out.resize(start + length);
}

}  // namespace ostrel::crypto
