/*
 * Checks typed field values and groups long numbers for display. Each check accepts empty text
 * first, then reduces the value to its digits or upper-cases a copy where its rule calls for that,
 * tests the form, and only then runs a checksum; the first failed step decides the message. The
 * checksum helpers rely on that order, because they do not check length themselves. Whitespace is
 * recognised by decoding UTF-8 by hand, and no state is kept between calls.
 */
#include "domain/keys/validators.h"

#include <array>
#include <cstdint>

namespace ostrel::domain {
namespace {

constexpr const char* kUrlMessage = "This does not look like a full web address";
constexpr const char* kEmailMessage = "This does not look like an email address";
constexpr const char* kPincodeMessage = "An Indian pincode is six digits and cannot start with 0";
constexpr const char* kAadhaarLengthMessage = "An Aadhaar number is twelve digits";
constexpr const char* kAadhaarStartMessage = "An Aadhaar number cannot start with 0 or 1";
constexpr const char* kAadhaarChecksumMessage = "This Aadhaar number fails its checksum";
constexpr const char* kPanMessage = "A PAN is five letters, four digits, then a letter";
constexpr const char* kIfscMessage = "An IFSC code is four letters, a zero, then six characters";
constexpr const char* kCardLengthMessage = "A card number is between 12 and 19 digits";
constexpr const char* kCardChecksumMessage = "This card number fails its checksum";
constexpr const char* kCvvMessage = "A CVV is three digits, or four on American Express";
constexpr const char* kExpiryFormMessage = "Enter the expiry as MM/YY";
constexpr const char* kExpiryMonthMessage = "The month must be between 01 and 12";

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool isLetter(char c) { return isUpper(c) || (c >= 'a' && c <= 'z'); }

// Changes only the bytes a to z, so multi-byte UTF-8 characters pass through intact and the length
// stays the same.
std::string upperAscii(std::string_view value) {
    std::string out(value);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

// True for an empty range, so callers must test the length themselves. They do so first in their
// && chains, which also keeps substr from throwing on a short value.
bool allOf(std::string_view s, bool (*pred)(char)) {
    for (char c : s) {
        if (!pred(c)) return false;
    }
    return true;
}

// Covers only the non-ASCII whitespace; whitespaceAt handles the ASCII characters before it
// decodes anything.
bool isUnicodeSpace(std::uint32_t cp) {
    return cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 ||
           cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000 || cp == 0xFEFF;
}

// The byte length of the whitespace character that starts at s[i], or 0 when the
// character there is not whitespace. Every whitespace character lies below U+10000, so
// sequences of one to three bytes are all that need decoding; malformed UTF-8 is never
// whitespace.
std::size_t whitespaceAt(std::string_view s, std::size_t i) {
    const auto lead = static_cast<unsigned char>(s[i]);
    if (lead == ' ' || (lead >= 0x09 && lead <= 0x0D)) return 1;
    // Gives the six payload bits of the byte k places on, or -1 when the text ends there or the
    // byte is not a continuation byte.
    const auto continuation = [&](std::size_t k) -> int {
        if (i + k >= s.size()) return -1;
        const auto b = static_cast<unsigned char>(s[i + k]);
        return (b & 0xC0) == 0x80 ? (b & 0x3F) : -1;
    };
    // Starts at 0xC2 because 0xC0 and 0xC1 could only begin overlong forms. The bytes C2 A0 decode
    // to (2 << 6) | 0x20 = 0xA0, the no-break space.
    if (lead >= 0xC2 && lead < 0xE0) {
        const int c1 = continuation(1);
        return c1 >= 0 && isUnicodeSpace(((lead & 0x1Fu) << 6) | static_cast<unsigned>(c1)) ? 2 : 0;
    }
    if (lead >= 0xE0 && lead < 0xF0) {
        const int c1 = continuation(1);
        const int c2 = continuation(2);
        if (c1 < 0 || c2 < 0) return 0;
        const std::uint32_t cp =
            ((lead & 0x0Fu) << 12) | (static_cast<unsigned>(c1) << 6) | static_cast<unsigned>(c2);
        // The lower bound refuses overlong forms: E0 82 A0 would otherwise decode to 0xA0 and pass
        // as a no-break space.
        return cp >= 0x800 && isUnicodeSpace(cp) ? 3 : 0;
    }
    return 0;
}

bool containsWhitespace(std::string_view s) {
    // Stepping by single bytes is enough, since a continuation byte is never taken for the start
    // of a whitespace character.
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (whitespaceAt(s, i) > 0) return true;
    }
    return false;
}

bool containsControl(std::string_view s) {
    for (char c : s) {
        // char may be signed; without the cast, bytes from 0x80 up would be negative and count as
        // control characters.
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F) return true;
    }
    return false;
}

// Returns the index of the first character that is not whitespace, or the text's size. It advances
// by whole characters, so it never stops inside one.
std::size_t skipWhitespace(std::string_view s, std::size_t i) {
    while (i < s.size()) {
        const std::size_t n = whitespaceAt(s, i);
        if (n == 0) break;
        i += n;
    }
    return i;
}

std::size_t skipDigits(std::string_view s, std::size_t i) {
    while (i < s.size() && isDigit(s[i])) ++i;
    return i;
}

// Gives the conditional returns below an optional that std::nullopt can convert to; a plain const
// char* would not compile there.
std::optional<std::string> message(const char* text) { return std::string(text); }

}  // namespace

// Drops letters and punctuation without complaint, so checks built on it accept separators: "560
// 001" becomes "560001".
std::string Validators::bare(std::string_view value) {
    std::string digits;
    for (char c : value) {
        if (isDigit(c)) digits.push_back(c);
    }
    return digits;
}

// Works from the right and doubles every second digit. An empty string sums to 0 and passes, so
// cardNumber checks the length first. For 4111111111111111 the undoubled digits give 8 and the
// doubled ones 7 * 2 + 8 = 22, so the sum is 30 and the number passes.
bool Validators::luhn(std::string_view digits) {
    int sum = 0;
    bool doubled = false;
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
        if (!isDigit(*it)) return false;
        int d = *it - '0';
        // 2 * d - 9 is the digit sum of a two-digit product: 7 doubles to 14, which counts as 5.
        if (doubled) d = d < 5 ? 2 * d : 2 * d - 9;
        sum += d;
        doubled = !doubled;
    }
    return sum % 10 == 0;
}

// Folds the digits from the right into one state, which must end at 0. The row of kPermutation
// depends on the position, so swapping digits can change the result. For "2363" the state goes 3,
// 1, 4, 0 and the number passes. Empty text also passes, so the caller checks the length first.
bool Validators::verhoeff(std::string_view digits) {
    static constexpr std::array<std::array<int, 10>, 10> kMultiplication{{
        {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 2, 3, 4, 0, 6, 7, 8, 9, 5},
        {2, 3, 4, 0, 1, 7, 8, 9, 5, 6}, {3, 4, 0, 1, 2, 8, 9, 5, 6, 7},
        {4, 0, 1, 2, 3, 9, 5, 6, 7, 8}, {5, 9, 8, 7, 6, 0, 4, 3, 2, 1},
        {6, 5, 9, 8, 7, 1, 0, 4, 3, 2}, {7, 6, 5, 9, 8, 2, 1, 0, 4, 3},
        {8, 7, 6, 5, 9, 3, 2, 1, 0, 4}, {9, 8, 7, 6, 5, 4, 3, 2, 1, 0},
    }};
    static constexpr std::array<std::array<int, 10>, 8> kPermutation{{
        {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 5, 7, 6, 2, 8, 3, 0, 9, 4},
        {5, 8, 0, 3, 7, 9, 6, 1, 4, 2}, {8, 9, 1, 6, 0, 4, 3, 5, 2, 7},
        {9, 4, 5, 3, 1, 2, 8, 7, 0, 6}, {4, 2, 8, 6, 5, 7, 3, 9, 0, 1},
        {2, 7, 9, 3, 8, 0, 6, 4, 1, 5}, {7, 0, 4, 6, 9, 1, 3, 2, 5, 8},
    }};
    int c = 0;
    std::size_t i = 0;
    for (auto it = digits.rbegin(); it != digits.rend(); ++it, ++i) {
        if (!isDigit(*it)) return false;
        c = kMultiplication[c][kPermutation[i % 8][*it - '0']];
    }
    return c == 0;
}

std::optional<std::string> Validators::url(std::string_view value) {
    if (value.empty()) return std::nullopt;
    if (containsWhitespace(value) || containsControl(value)) return message(kUrlMessage);
    if (!isLetter(value.front())) return message(kUrlMessage);
    std::size_t i = 1;
    while (i < value.size() && (isLetter(value[i]) || isDigit(value[i]) || value[i] == '+' ||
                                value[i] == '-' || value[i] == '.')) {
        ++i;
    }
    // If the scheme loop ran to the end, as for "example.com", substr gives an empty view and the
    // value is refused. A match also guarantees that i + 3 is within the text.
    if (value.substr(i, 3) != "://") return message(kUrlMessage);
    const std::string_view rest = value.substr(i + 3);
    const std::size_t authorityEnd = rest.find_first_of("/?#");
    if (authorityEnd == 0 || rest.empty()) return message(kUrlMessage);
    return std::nullopt;
}

std::optional<std::string> Validators::email(std::string_view value) {
    if (value.empty()) return std::nullopt;
    const std::size_t at = value.find('@');
    if (at == std::string_view::npos || at == 0 || value.find('@', at + 1) != std::string_view::npos ||
        containsWhitespace(value)) {
        return message(kEmailMessage);
    }
    // After the "@": some text, a dot, some text.
    const std::string_view domain = value.substr(at + 1);
    // Three characters are the least that hold text, a dot and text. This test also keeps size() -
    // 2 below from wrapping around.
    if (domain.size() < 3) return message(kEmailMessage);
    // Leaves out the first and last characters, so the dot found has text on both sides: "a.b"
    // passes, ".com" does not.
    const std::size_t dot = domain.substr(1, domain.size() - 2).find('.');
    return dot == std::string_view::npos ? message(kEmailMessage) : std::nullopt;
}

std::optional<std::string> Validators::pincode(std::string_view value) {
    if (value.empty()) return std::nullopt;
    const std::string digits = bare(value);
    // The size test must come first: a value such as "abc" has no digits, and front() on an empty
    // string is undefined.
    if (digits.size() != 6 || digits.front() == '0') return message(kPincodeMessage);
    return std::nullopt;
}

std::optional<std::string> Validators::aadhaar(std::string_view value) {
    if (value.empty()) return std::nullopt;
    const std::string digits = bare(value);
    if (digits.size() != 12) return message(kAadhaarLengthMessage);
    if (digits.front() == '0' || digits.front() == '1') return message(kAadhaarStartMessage);
    if (!verhoeff(digits)) return message(kAadhaarChecksumMessage);
    return std::nullopt;
}

std::optional<std::string> Validators::pan(std::string_view value) {
    if (value.empty()) return std::nullopt;
    const std::string upper = upperAscii(value);
    // Views the named copy, which has to outlive it; a view of the temporary returned by
    // upperAscii would dangle.
    const std::string_view v = upper;
    const bool ok = v.size() == 10 && allOf(v.substr(0, 5), isUpper) && allOf(v.substr(5, 4), isDigit) &&
                    isUpper(v[9]);
    return ok ? std::nullopt : message(kPanMessage);
}

std::optional<std::string> Validators::ifsc(std::string_view value) {
    if (value.empty()) return std::nullopt;
    const std::string upper = upperAscii(value);
    const std::string_view v = upper;
    // The fifth character must be the digit zero, so "HDFCO001234" with a letter O fails.
    const bool ok = v.size() == 11 && allOf(v.substr(0, 4), isUpper) && v[4] == '0' &&
                    allOf(v.substr(5), [](char c) { return isUpper(c) || isDigit(c); });
    return ok ? std::nullopt : message(kIfscMessage);
}

std::optional<std::string> Validators::cardNumber(std::string_view value) {
    if (value.empty()) return std::nullopt;
    const std::string digits = bare(value);
    if (digits.size() < 12 || digits.size() > 19) return message(kCardLengthMessage);
    if (!luhn(digits)) return message(kCardChecksumMessage);
    return std::nullopt;
}

std::optional<std::string> Validators::cvv(std::string_view value) {
    if (value.empty()) return std::nullopt;
    const std::size_t n = bare(value).size();
    // The card number is not known here, so both lengths pass whatever the card.
    return n == 3 || n == 4 ? std::nullopt : message(kCvvMessage);
}

// Walks the text once by index. For "4 / 27" the month ends at 1, the slash is at 2, and the year
// runs from 4 to 6, which is the end of the text.
std::optional<std::string> Validators::expiry(std::string_view value) {
    if (value.empty()) return std::nullopt;
    const std::size_t monthEnd = skipDigits(value, 0);
    if (monthEnd < 1 || monthEnd > 2) return message(kExpiryFormMessage);
    std::size_t i = skipWhitespace(value, monthEnd);
    if (i >= value.size() || value[i] != '/') return message(kExpiryFormMessage);
    const std::size_t yearStart = skipWhitespace(value, i + 1);
    const std::size_t yearEnd = skipDigits(value, yearStart);
    const std::size_t yearLength = yearEnd - yearStart;
    // Requiring the year to end the text refuses trailing characters, spaces included.
    if (yearEnd != value.size() || (yearLength != 2 && yearLength != 4)) return message(kExpiryFormMessage);
    int month = 0;
    // At most two digits get this far, so the sum cannot overflow.
    for (char c : value.substr(0, monthEnd)) month = month * 10 + (c - '0');
    if (month < 1 || month > 12) return message(kExpiryMonthMessage);
    return std::nullopt;
}

std::string Validators::groupInFours(std::string_view value) {
    const std::string digits = bare(value);
    // Keeps text without digits visible instead of blanking it. Once there is a digit, the other
    // characters are dropped: "12ab" becomes "12".
    if (digits.empty()) return std::string(value);
    std::string out;
    out.reserve(digits.size() + digits.size() / 4);
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // The space goes before a digit, never after the last one, so "1234" gains none and
        // "12345" becomes "1234 5".
        if (i > 0 && i % 4 == 0) out.push_back(' ');
        out.push_back(digits[i]);
    }
    return out;
}

}  // namespace ostrel::domain
