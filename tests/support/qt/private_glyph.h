#pragma once

#include <QString>

#include <algorithm>

namespace ostrel::test {

// Whether a text holds a character of the private use area, where the icon font keeps its
// glyphs: a screen reader would spell such a name out as a code, not read it.
inline bool hasPrivateGlyph(const QString& text) {
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c >= QChar(0xE000) && c <= QChar(0xF8FF); });
}

}  // namespace ostrel::test
