#include "crypto/common/base64.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif


namespace ostrel::crypto {

namespace {

// Eight characters at a time in a 64-bit word, each byte in its own lane: every lane is
// mapped with masks and adds that never carry into the next, so no lane's value decides
// a branch or a memory address.
constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHigh = 0x8080808080808080ull;
constexpr std::uint64_t kLow7 = 0x7f7f7f7f7f7f7f7full;

inline std::uint64_t addLanes(std::uint64_t a, std::uint64_t b) {
    return ((a & kLow7) + (b & kLow7)) ^ ((a ^ b) & kHigh);
}
// 0xff in each lane holding at least n (lanes below 128, n at most 128).
inline std::uint64_t atLeast(std::uint64_t x, unsigned n) { return (((x + kOnes * (128 - n)) & kHigh) >> 7) * 0xff; }
// 0xff in each lane within [lo, hi] (lanes below 128).
inline std::uint64_t within(std::uint64_t x, unsigned lo, unsigned hi) {
    const std::uint64_t ge = ((x | kHigh) - kOnes * lo) & kHigh;
    const std::uint64_t le = ((kOnes * (hi | 0x80)) - x) & kHigh;
    return ((ge & le) >> 7) * 0xff;
}

// Eight values 0..63, one per lane, to their characters.
inline std::uint64_t charactersOf(std::uint64_t v) {
    const std::uint64_t from26 = atLeast(v, 26);
    const std::uint64_t from52 = atLeast(v, 52);
    const std::uint64_t from62 = atLeast(v, 62);
    const std::uint64_t is63 = atLeast(v, 63);
    // The distance from each value to its character: 'A', 'a' - 26, '0' - 52, '+' - 62,
    // '/' - 63 (modulo 256).
    const std::uint64_t shift = (~from26 & kOnes * 65) | (from26 & ~from52 & kOnes * 71) |
                                (from52 & ~from62 & kOnes * 252) | (from62 & ~is63 & kOnes * 237) | (is63 & kOnes * 240);
    return addLanes(v, shift);
}

// Six bytes to eight characters.
inline void encodeSix(std::uint8_t* out, const std::uint8_t* in) {
    const std::uint64_t first = (std::uint64_t(in[0]) << 16) | (std::uint64_t(in[1]) << 8) | in[2];
    const std::uint64_t second = (std::uint64_t(in[3]) << 16) | (std::uint64_t(in[4]) << 8) | in[5];
    const std::uint64_t groups = first | (second << 32);
    const std::uint64_t halves = ((groups >> 12) & 0x00000fff00000fffull) | ((groups & 0x00000fff00000fffull) << 16);
    const std::uint64_t values = ((halves >> 6) & 0x003f003f003f003full) | ((halves & 0x003f003f003f003full) << 8);
    const std::uint64_t characters = charactersOf(values);
    std::memcpy(out, &characters, 8);
}

// Eight characters to six bytes; the lanes that held no character of the alphabet come
// back non-zero.
inline std::uint64_t decodeEight(std::uint8_t* out, const std::uint8_t* in) {
    std::uint64_t x;
    std::memcpy(&x, in, 8);
    const std::uint64_t high = x & kHigh;
    x &= kLow7;
    const std::uint64_t upper = within(x, 'A', 'Z');
    const std::uint64_t lower = within(x, 'a', 'z');
    const std::uint64_t digit = within(x, '0', '9');
    const std::uint64_t plus = within(x, '+', '+');
    const std::uint64_t slash = within(x, '/', '/');
    const std::uint64_t values = (upper & addLanes(x, kOnes * 191)) | (lower & addLanes(x, kOnes * 185)) |
                                 (digit & addLanes(x, kOnes * 4)) | (plus & kOnes * 62) | (slash & kOnes * 63);
    const std::uint64_t pairs = ((values & 0x00ff00ff00ff00ffull) << 6) | ((values >> 8) & 0x00ff00ff00ff00ffull);
    const std::uint64_t groups = ((pairs & 0x0000ffff0000ffffull) << 12) | ((pairs >> 16) & 0x0000ffff0000ffffull);
    out[0] = static_cast<std::uint8_t>(groups >> 16);
    out[1] = static_cast<std::uint8_t>(groups >> 8);
    out[2] = static_cast<std::uint8_t>(groups);
    out[3] = static_cast<std::uint8_t>(groups >> 48);
    out[4] = static_cast<std::uint8_t>(groups >> 40);
    out[5] = static_cast<std::uint8_t>(groups >> 32);
    return high | ~(upper | lower | digit | plus | slash);
}

// One value 0..63 to its character, for the end of a text: the same arithmetic, one lane.
inline std::uint8_t encodeSixBits(int v) {
    return static_cast<std::uint8_t>(charactersOf(static_cast<std::uint64_t>(v)) & 0xff);
}

// Three bytes (the last one or two possibly missing) to four characters.
void encodeGroup(std::uint8_t* out, const std::uint8_t* in, std::size_t n) {
    const int v = (in[0] << 16) | (n > 1 ? in[1] << 8 : 0) | (n > 2 ? in[2] : 0);
    out[0] = encodeSixBits(v >> 18);
    out[1] = encodeSixBits((v >> 12) & 63);
    out[2] = n > 1 ? encodeSixBits((v >> 6) & 63) : '=';
    out[3] = n > 2 ? encodeSixBits(v & 63) : '=';
}

#if defined(__SSE2__) || defined(_M_X64)
// Sixteen characters a step where every x86-64 processor has the registers for it: the
// same arithmetic as above, lane by lane, with the processor's own byte compares.
constexpr std::size_t kWideBytes = 12;
constexpr std::size_t kWideChars = 16;

// Twelve bytes to sixteen characters.
inline void encodeWide(std::uint8_t* out, const std::uint8_t* in) {
    const auto group = [in](int g) {
        return static_cast<int>((std::uint32_t(in[3 * g]) << 16) | (std::uint32_t(in[3 * g + 1]) << 8) | in[3 * g + 2]);
    };
    const __m128i g = _mm_set_epi32(group(3), group(2), group(1), group(0));
    const __m128i sixes = _mm_or_si128(
        _mm_or_si128(_mm_and_si128(_mm_srli_epi32(g, 18), _mm_set1_epi32(0x3f)),
                     _mm_and_si128(_mm_srli_epi32(g, 4), _mm_set1_epi32(0x3f00))),
        _mm_or_si128(_mm_and_si128(_mm_slli_epi32(g, 10), _mm_set1_epi32(0x3f0000)),
                     _mm_and_si128(_mm_slli_epi32(g, 24), _mm_set1_epi32(0x3f000000))));
    // 'A' for every value, then the steps to 'a' - 26, '0' - 52, '+' - 62 and '/' - 63.
    __m128i shift = _mm_set1_epi8(65);
    shift = _mm_add_epi8(shift, _mm_and_si128(_mm_cmpgt_epi8(sixes, _mm_set1_epi8(25)), _mm_set1_epi8(6)));
    shift = _mm_add_epi8(shift, _mm_and_si128(_mm_cmpgt_epi8(sixes, _mm_set1_epi8(51)), _mm_set1_epi8(-75)));
    shift = _mm_add_epi8(shift, _mm_and_si128(_mm_cmpgt_epi8(sixes, _mm_set1_epi8(61)), _mm_set1_epi8(-15)));
    shift = _mm_add_epi8(shift, _mm_and_si128(_mm_cmpgt_epi8(sixes, _mm_set1_epi8(62)), _mm_set1_epi8(3)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_add_epi8(sixes, shift));
}

// 0xff in each lane within [lo, hi]; bytes of 0x80 and above compare as negative and
// fall outside every range.
inline __m128i withinLanes(__m128i x, char lo, char hi) {
    return _mm_and_si128(_mm_cmpgt_epi8(x, _mm_set1_epi8(static_cast<char>(lo - 1))),
                         _mm_cmplt_epi8(x, _mm_set1_epi8(static_cast<char>(hi + 1))));
}

// Sixteen characters to twelve bytes; returns non-zero when any was outside the alphabet.
inline std::uint64_t decodeWide(std::uint8_t* out, const std::uint8_t* in) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const __m128i upper = withinLanes(x, 'A', 'Z');
    const __m128i lower = withinLanes(x, 'a', 'z');
    const __m128i digit = withinLanes(x, '0', '9');
    const __m128i plus = _mm_cmpeq_epi8(x, _mm_set1_epi8('+'));
    const __m128i slash = _mm_cmpeq_epi8(x, _mm_set1_epi8('/'));
    const __m128i values = _mm_or_si128(
        _mm_or_si128(_mm_and_si128(upper, _mm_sub_epi8(x, _mm_set1_epi8(65))),
                     _mm_and_si128(lower, _mm_sub_epi8(x, _mm_set1_epi8(71)))),
        _mm_or_si128(_mm_and_si128(digit, _mm_add_epi8(x, _mm_set1_epi8(4))),
                     _mm_or_si128(_mm_and_si128(plus, _mm_set1_epi8(62)), _mm_and_si128(slash, _mm_set1_epi8(63)))));
    const __m128i valid = _mm_or_si128(_mm_or_si128(upper, lower), _mm_or_si128(digit, _mm_or_si128(plus, slash)));
    // Pairs of values to 12 bits, pairs of those to the 24 bits of three bytes.
    const __m128i pairs = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(values, _mm_set1_epi16(0x00ff)), 6),
                                       _mm_srli_epi16(values, 8));
    const __m128i groups = _mm_or_si128(_mm_slli_epi32(_mm_and_si128(pairs, _mm_set1_epi32(0xffff)), 12),
                                        _mm_srli_epi32(pairs, 16));
    std::uint32_t g[4];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(g), groups);
    for (int i = 0; i < 4; ++i) {
        out[3 * i] = static_cast<std::uint8_t>(g[i] >> 16);
        out[3 * i + 1] = static_cast<std::uint8_t>(g[i] >> 8);
        out[3 * i + 2] = static_cast<std::uint8_t>(g[i]);
    }
    return static_cast<std::uint64_t>(_mm_movemask_epi8(valid) ^ 0xffff);
}
#else
constexpr std::size_t kWideBytes = 6;
constexpr std::size_t kWideChars = 8;
inline void encodeWide(std::uint8_t* out, const std::uint8_t* in) { encodeSix(out, in); }
inline std::uint64_t decodeWide(std::uint8_t* out, const std::uint8_t* in) { return decodeEight(out, in); }
#endif

}  // namespace

namespace base64 {

void encodeInto(std::uint8_t* out, ByteView bytes) noexcept {
    const std::uint8_t* in = bytes.data();
    std::size_t n = bytes.size();
    for (; n >= kWideBytes; n -= kWideBytes, in += kWideBytes, out += kWideChars) encodeWide(out, in);
    for (; n >= 6; n -= 6, in += 6, out += 8) encodeSix(out, in);
    for (; n > 0; n -= std::min<std::size_t>(n, 3), in += 3, out += 4) encodeGroup(out, in, std::min<std::size_t>(n, 3));
}

void encodeWhereItLies(std::uint8_t* buffer, std::size_t textAt, std::size_t bytesAt, std::size_t n) {
    // Backwards, a wide unit at a time: the text of each unit lands at or beyond the bytes
    // of every unit before it, except for the first units (those within the distance from
    // text to bytes over the growth of one unit), whose bytes are set aside first, as are
    // the last few bytes.
    constexpr std::size_t kGrowth = kWideChars - kWideBytes;
    const std::size_t units = n / kWideBytes;
    const std::size_t tail = n % kWideBytes;
    const std::size_t early = std::min(units, (bytesAt - textAt + kGrowth - 1) / kGrowth);
    std::uint8_t tailBytes[kWideBytes] = {};
    std::memcpy(tailBytes, buffer + bytesAt + kWideBytes * units, tail);
    const Bytes setAside(buffer + bytesAt, buffer + bytesAt + kWideBytes * early);
    std::uint8_t* text = buffer + textAt;
    encodeInto(text + kWideChars * units, ByteView(tailBytes, tail));
    for (std::size_t u = units; u-- > early;) encodeWide(text + kWideChars * u, buffer + bytesAt + kWideBytes * u);
    for (std::size_t u = early; u-- > 0;) encodeWide(text + kWideChars * u, setAside.data() + kWideBytes * u);
}

std::optional<std::size_t> decodeInto(std::uint8_t* out, std::string_view text) noexcept {
    if (text.size() % 4 != 0) return std::nullopt;
    if (text.empty()) return 0;
    const auto* in = reinterpret_cast<const std::uint8_t*>(text.data());
    std::uint8_t* const start = out;
    std::uint64_t bad = 0;
    // Every character but those of the last block, a wide block at a time, then eight.
    std::size_t body = text.size() - 4;
    for (; body >= kWideChars; body -= kWideChars, in += kWideChars, out += kWideBytes) bad |= decodeWide(out, in);
    for (; body >= 8; body -= 8, in += 8, out += 6) bad |= decodeEight(out, in);
    if (body == 4) {
        const std::uint8_t block[8] = {in[0], in[1], in[2], in[3], 'A', 'A', 'A', 'A'};
        std::uint8_t bytes[6];
        bad |= decodeEight(bytes, block);
        std::memcpy(out, bytes, 3);
        in += 4;
        out += 3;
    }
    // The last block may end in "=" or "==", and the bits they leave unused must be zero.
    const std::size_t padding = in[3] != '=' ? 0 : in[2] != '=' ? 1 : 2;
    const std::uint8_t block[8] = {in[0], in[1], padding == 2 ? std::uint8_t('A') : in[2],
                                   padding >= 1 ? std::uint8_t('A') : in[3], 'A', 'A', 'A', 'A'};
    std::uint8_t bytes[6];
    bad |= decodeEight(bytes, block);
    if (bad != 0) return std::nullopt;
    if ((padding == 2 && bytes[1] != 0) || (padding == 1 && bytes[2] != 0)) return std::nullopt;
    std::memcpy(out, bytes, 3 - padding);
    return static_cast<std::size_t>(out - start) + 3 - padding;
}

}  // namespace base64

std::string toBase64(ByteView bytes) {
    std::string text(base64::encodedLength(bytes.size()), '\0');
    base64::encodeInto(reinterpret_cast<std::uint8_t*>(text.data()), bytes);
    return text;
}

namespace {

template <typename Out>
void appendText(Out& out, ByteView bytes) {
    const std::size_t start = out.size();
    out.resize(start + base64::encodedLength(bytes.size()));
    base64::encodeInto(reinterpret_cast<std::uint8_t*>(out.data()) + start, bytes);
}

// The standard text from `start` on to the URL-safe one, without a branch or a look-up
// on its characters; the padding, which only says how long the bytes were, may go.
template <typename Text>
void makeUrlSafe(Text& text, std::size_t start, Base64Padding padding) {
    for (std::size_t i = start; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const unsigned plus = static_cast<unsigned>(c == '+');
        const unsigned slash = static_cast<unsigned>(c == '/');
        text[i] = static_cast<char>(c ^ (plus * ('+' ^ '-')) ^ (slash * ('/' ^ '_')));
    }
    if (padding == Base64Padding::dropped) {
        while (text.size() > start && text.back() == '=') text.pop_back();
    }
}

}  // namespace

void appendBase64(Bytes& out, ByteView bytes) { appendText(out, bytes); }

std::string toBase64Url(ByteView bytes, Base64Padding padding) {
    std::string text = toBase64(bytes);
    makeUrlSafe(text, 0, padding);
    return text;
}

void appendBase64Url(SecureString& out, ByteView bytes, Base64Padding padding) {
    const std::size_t start = out.size();
    appendText(out, bytes);
    makeUrlSafe(out, start, padding);
}

void appendBase64(SecureString& out, ByteView bytes) { appendText(out, bytes); }

Bytes fromBase64(std::string_view text) {
    Bytes out;
    appendFromBase64(out, text);
    return out;
}

void appendFromBase64(Bytes& out, std::string_view text) {
    const std::size_t start = out.size();
    out.resize(start + text.size() / 4 * 3);
    const std::optional<std::size_t> written = base64::decodeInto(out.data() + start, text);
    if (!written) {
        out.resize(start);
        throw std::invalid_argument("invalid base64");
    }
    out.resize(start + *written);
}

}  // namespace ostrel::crypto
