#pragma once

#include <QString>

namespace ostrel {

// What a text field shows: its text, the selection and the range an input method is
// composing (-1 when none).
struct TextEditingValue {
    QString text;
    int selectionBase = -1;
    int selectionExtent = -1;
    int composingStart = -1;
    int composingEnd = -1;

    TextEditingValue withText(const QString& t) const {
        TextEditingValue copy = *this;
        copy.text = t;
        return copy;
    }
    bool operator==(const TextEditingValue&) const = default;
};

// Upper-cases the first character of every word as the user types; letters inside
// words keep the case typed. A word starts after white space; a digit or mark at a word
// start takes the start (so "1st place" becomes "1st Place").
struct TitleCaseFormatter {
    static TextEditingValue formatEditUpdate(const TextEditingValue& oldValue, const TextEditingValue& newValue);
};

// Upper-cases the first non-blank character of the whole text; nothing else.
struct SentenceCaseFormatter {
    static TextEditingValue formatEditUpdate(const TextEditingValue& oldValue, const TextEditingValue& newValue);
};

}  // namespace ostrel
