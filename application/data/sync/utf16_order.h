#pragma once

#include <string_view>

namespace ostrel {

// Orders two UTF-8 texts by their UTF-16 code units, the order every device of an account
// uses when a merge has to choose between two texts. It differs from UTF-8 byte order only
// where a character above U+FFFF (a surrogate pair, D800-DFFF) meets one in U+E000-U+FFFF:
// in UTF-16 the former sorts first. Negative when a sorts before b, 0 when equal, positive
// after. Bytes that are not valid UTF-8 count as one unit each, so the order stays total.
int compareUtf16(std::string_view a, std::string_view b);

}  // namespace ostrel
