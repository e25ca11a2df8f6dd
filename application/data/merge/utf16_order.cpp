/*
 * Compares UTF-8 texts in UTF-16 order without converting them whole. compareUtf16 skips the equal
 * bytes, steps back to the start of a character and then draws units in step from two walkers,
 * whose next turns each decoded code point into one or two units.
 */
#include "application/data/merge/utf16_order.h"

#include <algorithm>
#include <cstdint>

namespace ostrel {

namespace {

bool isContinuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

}  // namespace

bool Utf16Units::next(std::uint32_t& unit) {
    if (m_pendingLow != 0) {
        unit = m_pendingLow;
        m_pendingLow = 0;
        return true;
    }
    if (m_pos >= m_text.size()) return false;
    const std::uint32_t point = decode();
    if (point < 0x10000) {
        unit = point;
    } else {
        // U+1F600 less 0x10000 is 0xF600, which splits into D83D and DE00. The low half is at
        // least 0xDC00, so 0 can stand for nothing pending.
        unit = 0xD800 + ((point - 0x10000) >> 10);
        m_pendingLow = 0xDC00 + ((point - 0x10000) & 0x3FF);
    }
    return true;
}

std::uint32_t Utf16Units::decode() {
    const auto lead = static_cast<unsigned char>(m_text[m_pos]);
    std::size_t length = 1;
    std::uint32_t point = lead;
    std::uint32_t minimum = 0;
    if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, point = lead & 0x07, minimum = 0x10000;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, point = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, point = lead & 0x1F, minimum = 0x80;
    }
    if (length == 1 || m_pos + length > m_text.size()) {
        ++m_pos;
        return lead;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(m_text[m_pos + i]);
        if (!isContinuation(byte)) {
            ++m_pos;
            return lead;
        }
        point = (point << 6) | (byte & 0x3F);
    }
    // The lead byte alone does not rule out overlong forms: E0 80 80 decodes to 0, below the
    // minimum of 0x800, so E0 is returned as a unit of its own.
    if (point < minimum || point > 0x10FFFF) {
        ++m_pos;
        return lead;
    }
    m_pos += length;
    return point;
}

int compareUtf16(std::string_view a, std::string_view b) {
    // Equal bytes are equal units, so only the tail from the character holding the first
    // differing byte needs decoding; for plain ASCII that is one unit.
    const auto mismatch = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    std::size_t from = static_cast<std::size_t>(mismatch.first - a.begin());
    const auto continuesAt = [&](std::size_t at) {
        const std::string_view longer = at < a.size() ? a : b;
        return at < longer.size() && isContinuation(static_cast<unsigned char>(longer[at]));
    };
    // C3 A9 and C3 A8 differ at their second byte, so both must be decoded from C3. Three steps
    // are enough, as a character has at most three continuation bytes.
    for (int back = 0; back < 3 && from > 0 && continuesAt(from); ++back) --from;
    Utf16Units left(a, from);
    Utf16Units right(b, from);
    for (;;) {
        std::uint32_t l = 0;
        std::uint32_t r = 0;
        const bool hasLeft = left.next(l);
        const bool hasRight = right.next(r);
        // The text that ends first sorts first: 0 - 1 gives -1, and two texts ending together give
        // 0.
        if (!hasLeft || !hasRight) return static_cast<int>(hasLeft) - static_cast<int>(hasRight);
        if (l != r) return l < r ? -1 : 1;
    }
}

}  // namespace ostrel
