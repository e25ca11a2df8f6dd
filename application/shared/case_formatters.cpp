/*
 * Rewrites typed text with capitals, at each word start or once for the whole text. The formatters
 * hold no state and ignore the old value. The selection and composing range come back unchanged,
 * even when the text grows.
 */
#include "application/shared/case_formatters.h"

#include <QChar>

namespace ostrel {

namespace {

// The white space that trimming removes: the Unicode White_Space set and the byte-order mark.
bool isBlank(char32_t c) { return c == 0xFEFF || QChar::isSpace(c); }

}  // namespace

TextEditingValue TitleCaseFormatter::formatEditUpdate(const TextEditingValue&, const TextEditingValue& newValue) {
    const QString& text = newValue.text;
    if (text.isEmpty()) return newValue;
    QString result;
    result.reserve(text.size());
    bool wordStart = true;
    for (qsizetype i = 0; i < text.size();) {
        // One code point: a surrogate pair counts as one character.
        char32_t c = text[i].unicode();
        qsizetype length = 1;
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text[i], text[i + 1]);
            length = 2;
        }
        const QString character = text.mid(i, length);
        if (isBlank(c)) {
            result += character;
            wordStart = true;
        } else {
            // Upper-casing a string, not a single code unit, allows a longer result: "ß" becomes
            // "SS".
            result += wordStart ? character.toUpper() : character;
            wordStart = false;
        }
        i += length;
    }
    return newValue.withText(result);
}

TextEditingValue SentenceCaseFormatter::formatEditUpdate(const TextEditingValue&, const TextEditingValue& newValue) {
    const QString& text = newValue.text;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (isBlank(text[i].unicode())) continue;
        const QString first(text[i]);
        const QString upper = first.toUpper();
        // The search ends at the first non-blank character even if it has no upper case, so "1st"
        // stays as typed.
        if (upper == first) return newValue;
        // For "  ab" the loop stops at i = 2 and joins the two spaces, "A" and "b".
        return newValue.withText(text.left(i) + upper + text.mid(i + 1));
    }
    // Empty or wholly blank text comes back as it is.
    return newValue;
}

}  // namespace ostrel
