/*
 * Checks bytes against strict UTF-8: the validator steps over ASCII itself and hands every other
 * lead byte to the sequence decoder, whose zero result ends the scan.
 */
#include "crypto/common/utf8.h"

namespace ostrel::crypto {

std::size_t utf8SequenceLength(const std::uint8_t* p, const std::uint8_t* end) noexcept {
    const std::uint8_t b = *p;
    std::size_t length = 0;
    std::uint32_t cp = 0;
    std::uint32_t min = 0;
    if ((b & 0xe0) == 0xc0) {
        length = 2, cp = b & 0x1f, min = 0x80;
    } else if ((b & 0xf0) == 0xe0) {
        length = 3, cp = b & 0x0f, min = 0x800;
    } else if ((b & 0xf8) == 0xf0) {
        length = 4, cp = b & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    // Comes before the loop, so a sequence cut off by the end is refused without reading past it.
    if (static_cast<std::size_t>(end - p) < length) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        const std::uint8_t c = p[k];
        if ((c & 0xc0) != 0x80) return 0;
        cp = (cp << 6) | (c & 0x3f);
    }
    // The minimum catches overlong forms: C0 80 decodes to 0, below 0x80, and is refused.
    if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
    return length;
}

bool isValidUtf8(ByteView bytes) noexcept {
    const std::uint8_t* p = bytes.data();
    const std::uint8_t* end = p + bytes.size();
    while (p != end) {
        if (*p < 0x80) {
            ++p;
            continue;
        }
        const std::size_t n = utf8SequenceLength(p, end);
        if (n == 0) return false;
        p += n;
    }
    return true;
}

}  // namespace ostrel::crypto
