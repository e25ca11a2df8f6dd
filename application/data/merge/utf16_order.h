#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ostrel {

// Orders two UTF-8 texts by their UTF-16 code units, the order every device of an account
// uses when a merge has to choose between two texts. It differs from UTF-8 byte order only
// where a character above U+FFFF (a surrogate pair, D800-DFFF) meets one in U+E000-U+FFFF:
// in UTF-16 the former sorts first. Negative when a sorts before b, 0 when equal, positive
// after. Bytes that are not valid UTF-8 count as one unit each, so the order stays total.
int compareUtf16(std::string_view a, std::string_view b);

// Walks a UTF-8 text as UTF-16 code units, from a byte position that starts a character.
// A malformed sequence yields its first byte as one unit.
class Utf16Units {
public:
    Utf16Units(std::string_view text, std::size_t from) : m_text(text), m_pos(from) {}
    // False at the end of the text.
    bool next(std::uint32_t& unit);

private:
    std::uint32_t decode();

    std::string_view m_text;
    std::size_t m_pos;
    std::uint32_t m_pendingLow = 0;
};

}  // namespace ostrel
