#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ostrel::domain {

// A checker returns the message to show under the input, or nothing when the value is
// acceptable. A formatter returns the display form of a value.
using Validator = std::optional<std::string> (*)(std::string_view value);
using Formatter = std::string (*)(std::string_view value);

// The checks and the display formatter that the key-type catalogue attaches to its
// entries. Pure functions: nothing here trims, stores or changes a value.
//
// Common rules: the empty text is always acceptable, and values are not trimmed (a value
// of spaces is not empty). "Digits" means the value with every character other than the
// ASCII digits 0-9 removed. Whitespace, wherever a rule mentions it, is the set of
// characters a JavaScript-style "\s" matches: U+0009-U+000D, U+0020, U+00A0, U+1680,
// U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000 and U+FEFF (read as UTF-8).
// Upper-casing is ASCII-only.
class Validators {
public:
    // A full web address: a scheme (an ASCII letter, then letters, digits, "+", "-" or
    // "."), ":", "//", then a non-empty authority (everything up to the next "/", "?",
    // "#" or the end); no whitespace or ASCII control character anywhere.
    static std::optional<std::string> url(std::string_view value);
    // ^[^@\s]+@[^@\s]+\.[^@\s]+$
    static std::optional<std::string> email(std::string_view value);
    // The digits are six and do not start with 0.
    static std::optional<std::string> pincode(std::string_view value);
    // Twelve digits, not starting with 0 or 1, passing the Verhoeff check.
    static std::optional<std::string> aadhaar(std::string_view value);
    // Upper-cased: ^[A-Z]{5}\d{4}[A-Z]$
    static std::optional<std::string> pan(std::string_view value);
    // Upper-cased: ^[A-Z]{4}0[A-Z0-9]{6}$
    static std::optional<std::string> ifsc(std::string_view value);
    // 12 to 19 digits passing the Luhn check; other characters are ignored.
    static std::optional<std::string> cardNumber(std::string_view value);
    // Three or four digits; other characters are ignored.
    static std::optional<std::string> cvv(std::string_view value);
    // ^(\d{1,2})\s*/\s*(\d{2}|\d{4})$ with the month in 1-12; the year is only checked
    // for its form.
    static std::optional<std::string> expiry(std::string_view value);

    // The digits with a space before every fourth one after the first group
    // ("4111111111111111" -> "4111 1111 1111 1111"); the value unchanged when it has no
    // digits.
    static std::string groupInFours(std::string_view value);

private:
    friend struct ValidatorsTestAccess;

    static std::string bare(std::string_view value);
    static bool luhn(std::string_view digits);
    static bool verhoeff(std::string_view digits);
};

}  // namespace ostrel::domain
