/*
 * Converts between bytes and padded base64, with one alphabet behind both directions. Encoding is
 * a template over the output, so a string and a byte buffer go through the same loop. Decoding is
 * strict and throws FormatError on the first thing out of place, white space included.
 */
#include "sync/base64.h"

#include <array>

#include "sync/sync_error.h"

namespace ostrel::sync {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The inverse of kAlphabet, with -1 for bytes outside it. It has 256 entries so that any byte can
// serve as an index once cast to unsigned char.
constexpr std::array<int, 256> decodingTable() {
    std::array<int, 256> table{};
    for (int& v : table) v = -1;
    for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
    return table;
}

constexpr std::array<int, 256> kDecoding = decodingTable();

[[noreturn]] void invalid() { throw FormatError("invalid base64"); }

template <typename Out>
void encodeInto(Out& out, ByteView bytes) {
    const auto put = [&out](std::uint32_t v, int chars) {
        for (int k = 0; k < 4; ++k) out.push_back(k < chars ? kAlphabet[(v >> (18 - 6 * k)) & 63] : '=');
    };
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) put((bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2], 4);
    const std::size_t rest = bytes.size() - i;
    // One byte left over, say 0x41, gives two characters and two "=": "QQ==".
    if (rest == 1) put(bytes[i] << 16, 2);
    if (rest == 2) put((bytes[i] << 16) | (bytes[i + 1] << 8), 3);
}

}  // namespace

std::string toBase64(ByteView bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    encodeInto(out, bytes);
    return out;
}

void appendBase64(Bytes& out, ByteView bytes) {
    out.reserve(out.size() + (bytes.size() + 2) / 3 * 4);
    encodeInto(out, bytes);
}

Bytes fromBase64(std::string_view text) {
    Bytes out;
    appendFromBase64(out, text);
    return out;
}

// Earlier quanta are already appended when a later one turns out invalid, so after a throw `out`
// may hold part of the result.
void appendFromBase64(Bytes& out, std::string_view text) {
    if (text.size() % 4 != 0) invalid();
    out.reserve(out.size() + text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int padding = 0;
        std::uint32_t v = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            const char c = text[i + j];
            if (c == '=') {
                // Padding only at the end of the last quantum, at most two characters.
                if (!last || j < 2) invalid();
                ++padding;
                // Padding still shifts in six zero bits, which keeps the bytes at fixed positions:
                // "QQ==" ends as 0x410000 and yields 0x41, while "QR==" ends as 0x411000 and is
                // refused.
                v <<= 6;
                continue;
            }
            if (padding > 0) invalid();
            const int d = kDecoding[static_cast<unsigned char>(c)];
            if (d < 0) invalid();
            v = (v << 6) | static_cast<std::uint32_t>(d);
        }
        // Bits that padding leaves over must be zero, so each text has one decoding.
        if ((padding == 1 && (v & 0xff) != 0) || (padding == 2 && (v & 0xffff) != 0)) invalid();
        out.push_back(static_cast<std::uint8_t>(v >> 16));
        if (padding < 2) out.push_back(static_cast<std::uint8_t>(v >> 8));
        if (padding < 1) out.push_back(static_cast<std::uint8_t>(v));
    }
}

}  // namespace ostrel::sync
