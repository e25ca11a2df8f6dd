/*
 * Tests the text checks behind the secret kinds, mostly as tables of input and expected message. A
 * checker returns no message when it accepts a text, and otherwise the exact sentence, so any
 * change of wording must be made here too. The two checksum functions are also tested alone,
 * because the checkers apply other rules as well and could hide a checksum error. Grouping digits
 * for display is tested last and judges nothing.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "domain/keys/validators.h"

namespace ostrel::domain {

// Opens the two checksum functions to the tests. Like any type that a friend declaration in
// ostrel::domain can name, it must stay outside the unnamed namespace.
struct ValidatorsTestAccess {
    static bool luhn(std::string_view digits) { return Validators::luhn(digits); }
    static bool verhoeff(std::string_view digits) { return Validators::verhoeff(digits); }
};

namespace {

struct Case {
    std::string value;
    std::optional<std::string> message;  // nullopt: accepted
};

// Runs one checker over a whole table. A mismatch does not stop the loop, so one run reports every
// wrong row together with its value.
void expectTable(Validator check, const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        EXPECT_EQ(check(c.value), c.message) << "value: \"" << c.value << "\"";
    }
}

const std::string kUrl = "This does not look like a full web address";
const std::string kEmail = "This does not look like an email address";

TEST(ValidatorsTest, EveryCheckerAcceptsTheEmptyText) {
    // The list is written by hand; a new checker is covered only once it is added here.
    for (Validator check : {&Validators::url, &Validators::email, &Validators::pincode, &Validators::aadhaar,
                            &Validators::pan, &Validators::ifsc, &Validators::cardNumber, &Validators::cvv,
                            &Validators::expiry}) {
        EXPECT_EQ(check(""), std::nullopt);
    }
}

TEST(ValidatorsTest, Url) {
    // Accepted texts have a scheme that starts with a letter, then "://", then a host. The scheme
    // may contain a plus sign but no underscore. A path or query straight after the slashes means
    // that the host is missing. Spaces, tabs and control characters are refused wherever they
    // stand, including the two-byte no-break space, although other non-ASCII letters are fine.
    expectTable(&Validators::url, {
        {"https://example.com", std::nullopt},
        {"https://accounts.example.com/login?next=/home#top", std::nullopt},
        {"ftp://files.example.org", std::nullopt},
        {"git+ssh://user@host:22/repo", std::nullopt},
        {"http://localhost:8080", std::nullopt},
        {"https://bücher.example", std::nullopt},
        {"example.com", kUrl},
        {"www.example.com/login", kUrl},
        {"https:example.com", kUrl},
        {"https:/example.com", kUrl},
        {"mailto:me@example.com", kUrl},
        {"https://", kUrl},
        {"https:///path", kUrl},
        {"https://?q=1", kUrl},
        {"://example.com", kUrl},
        {"1http://example.com", kUrl},
        {"ht_tp://example.com", kUrl},
        {" https://example.com", kUrl},
        {"https://exa mple.com", kUrl},
        {"https://example.com/a\tb", kUrl},
        {"https://example.com\x7f", kUrl},
        {"https://example.com/\xC2\xA0", kUrl},  // no-break space
        {"   ", kUrl},
    });
}

TEST(ValidatorsTest, Email) {
    // There must be exactly one @ with text before it, and the domain needs a dot that is neither
    // its first nor its last character. Nothing more is asked of the domain, which is why a@b..c
    // passes. White space is refused anywhere, at the ends and in its Unicode forms too.
    expectTable(&Validators::email, {
        {"name@example.com", std::nullopt},
        {"first.last+tag@mail.example.co.in", std::nullopt},
        {"a@b.c", std::nullopt},
        {"a@b..c", std::nullopt},
        {"josé@exämple.com", std::nullopt},
        {"name", kEmail},
        {"name@example", kEmail},
        {"@example.com", kEmail},
        {"name@.com", kEmail},
        {"name@example.", kEmail},
        {"name@@example.com", kEmail},
        {"a@b@example.com", kEmail},
        {"na me@example.com", kEmail},
        {"name@example.com ", kEmail},
        {"name@exa\xE2\x80\x83mple.com", kEmail},  // em space
        {"name@exa\xE3\x80\x80mple.com", kEmail},  // ideographic space
        {"name@example.com\n", kEmail},
    });
}

TEST(ValidatorsTest, Pincode) {
    const std::string m = "An Indian pincode is six digits and cannot start with 0";
    // Separators are ignored and only the digits are counted. Two spaces are refused because the
    // text is not empty yet holds no digits.
    expectTable(&Validators::pincode, {
        {"560001", std::nullopt},
        {"560 001", std::nullopt},
        {"110-001", std::nullopt},
        {"060001", m},
        {"56001", m},
        {"5600011", m},
        {"abcdef", m},
        {"  ", m},
    });
}

TEST(ValidatorsTest, Aadhaar) {
    const std::string length = "An Aadhaar number is twelve digits";
    const std::string start = "An Aadhaar number cannot start with 0 or 1";
    const std::string checksum = "This Aadhaar number fails its checksum";
    // Three rules have their own message: twelve digits, a first digit of 2 or more, and a valid
    // checksum. Changing only the last digit of an accepted number, as in 999941057057, triggers
    // the third.
    expectTable(&Validators::aadhaar, {
        {"999941057058", std::nullopt},
        {"9999 4105 7058", std::nullopt},
        {"2341 2341 2346", std::nullopt},
        {"999941057057", checksum},
        {"2341 2341 2345", checksum},
        {"1234 5678 9012", start},  // the catalogue's hint
        {"012345678901", start},
        {"199994105705", start},
        {"99994105705", length},
        {"9999410570580", length},
        {"aadhaar", length},
    });
}

TEST(ValidatorsTest, PanAndIfscUpperCaseBeforeMatching) {
    const std::string pan = "A PAN is five letters, four digits, then a letter";
    // Unlike the digit-based checks, these two drop nothing, so a space inside or at the end is
    // refused. Case does not matter, but an accented letter does not count as one of the letters.
    expectTable(&Validators::pan, {
        {"ABCDE1234F", std::nullopt},
        {"abcde1234f", std::nullopt},
        {"AbCdE1234f", std::nullopt},
        {"ABCD1234F", pan},
        {"ABCDE12345", pan},
        {"ABCDE1234FG", pan},
        {"ABCDE 1234F", pan},
        {"ABCDE1234F ", pan},
        {"ABCDÉ1234F", pan},
    });
    const std::string ifsc = "An IFSC code is four letters, a zero, then six characters";
    // The fifth character must be the digit zero and the first four must be letters: HDFC1001234
    // breaks the first rule, and HDF00001234 has a digit in fourth place.
    expectTable(&Validators::ifsc, {
        {"HDFC0001234", std::nullopt},
        {"hdfc0001234", std::nullopt},
        {"SBIN0ABC12Z", std::nullopt},
        {"HDFC1001234", ifsc},
        {"HDF00001234", ifsc},
        {"HDFC000123", ifsc},
        {"HDFC00012345", ifsc},
        {"HDFC0-01234", ifsc},
    });
}

TEST(ValidatorsTest, CardNumber) {
    const std::string length = "A card number is between 12 and 19 digits";
    const std::string checksum = "This card number fails its checksum";
    // Everything but digits is dropped first, so even a leading word is tolerated. The length is
    // then judged before the checksum: 79927398713 would pass the checksum but gets the length
    // message.
    expectTable(&Validators::cardNumber, {
        {"4111 1111 1111 1111", std::nullopt},  // the catalogue's hint
        {"4111-1111-1111-1111", std::nullopt},
        {"card 4111111111111111", std::nullopt},
        {"378282246310005", std::nullopt},
        {"4111 1111 1111 1112", checksum},
        {"79927398713", length},  // Luhn-valid, but eleven digits
        {"12345678901234567890", length},
        {"four", length},
    });
}

TEST(ValidatorsTest, LuhnAndVerhoeffPublishedVectors) {
    // For 79927398713 the digits from the right, with every second one doubled and reduced by 9
    // when above 9, are 3, 2, 7, 7, 9, 6, 7, 4, 9, 9 and 7. They sum to 70, a multiple of 10.
    // Ending in 0 instead gives 67, which fails.
    for (const char* valid : {"79927398713", "4111111111111111", "378282246310005", "6011111111111117",
                              "5555555555554444", "4012888888881881", "0"}) {
        EXPECT_TRUE(ValidatorsTestAccess::luhn(valid)) << valid;
    }
    for (const char* invalid : {"79927398710", "79927398714", "4111111111111112", "1234567812345678"}) {
        EXPECT_FALSE(ValidatorsTestAccess::luhn(invalid)) << invalid;
    }
    for (const char* valid : {"2363", "123451", "1428570", "999941057058", "0"}) {
        EXPECT_TRUE(ValidatorsTestAccess::verhoeff(valid)) << valid;
    }
    // The rows cover a changed digit, 2364, and swapped neighbours, 2336 and 1428750, each made
    // from a valid number above. A character that is not a digit makes the result false instead of
    // being skipped, so callers have to strip separators first.
    for (const char* invalid : {"2364", "2336", "123455", "1428750", "23a3"}) {
        EXPECT_FALSE(ValidatorsTestAccess::verhoeff(invalid)) << invalid;
    }
}

TEST(ValidatorsTest, CvvCountsDigitsOnly) {
    const std::string m = "A CVV is three digits, or four on American Express";
    // Other characters are ignored, so 12a3 counts as three digits and passes.
    expectTable(&Validators::cvv, {
        {"123", std::nullopt},
        {"1234", std::nullopt},
        {"12a3", std::nullopt},
        {"12", m},
        {"12345", m},
        {"abc", m},
    });
}

TEST(ValidatorsTest, Expiry) {
    const std::string form = "Enter the expiry as MM/YY";
    const std::string month = "The month must be between 01 and 12";
    // The form is judged before the month: one or two digits, a slash, then a year of two or four
    // digits. So 012/27 gets the form message, while 99/2027 fits the form and gets the month
    // message. White space is allowed around the slash, including a tab or no-break space, but not
    // at either end.
    expectTable(&Validators::expiry, {
        {"01/27", std::nullopt},
        {"1/27", std::nullopt},
        {"01/2027", std::nullopt},
        {"12 / 30", std::nullopt},
        {"12\t/\u00A030", std::nullopt},
        {"13/27", month},
        {"00/27", month},
        {"0/27", month},
        {"99/2027", month},
        {"012/27", form},
        {"01/027", form},
        {"01/20277", form},
        {"01-27", form},
        {"0127", form},
        {"/27", form},
        {"01/", form},
        {" 01/27", form},
        {"01/27 ", form},
        {"ab/cd", form},
    });
}

TEST(ValidatorsTest, GroupInFours) {
    // Old separators are removed before new spaces are set after every fourth digit, and none is
    // left at the end. 12345678901 becomes groups of 4, 4 and 3. Text without any digit comes back
    // unchanged.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"4111111111111111", "4111 1111 1111 1111"},
        {"12345678901", "1234 5678 901"},
        {"4111 1111-1111.1111", "4111 1111 1111 1111"},
        {"12-34", "1234"},
        {"123", "123"},
        {"12345", "1234 5"},
        {"abc", "abc"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(Validators::groupInFours(in), out) << in;
}

}  // namespace
}  // namespace ostrel::domain
