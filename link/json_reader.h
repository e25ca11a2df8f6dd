#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/primitives/bytes.h"

namespace ostrel::link::json {

// The nesting every protocol reader accepts: objects and arrays inside each other, the
// outermost counting 1. A share payload of the deepest tree we accept (64 levels of
// folders, each level an object inside a list) with fields a few levels deep fits;
// anything deeper is refused while it is read, before it costs memory or stack.
inline constexpr std::size_t kMaxDepth = 160;
// Values (scalars and containers) in one document. Larger documents are refused while
// they are read, so a peer cannot make a small text grow into a huge tree.
inline constexpr std::size_t kMaxValues = 4'000'000;

// A strict, streaming reader of one UTF-8 JSON text (RFC 8259: no comments, no byte
// order mark, no trailing commas, nothing after the value but white space). It never
// recurses and never builds a tree: callers pull one token at a time and build exactly
// what they need. Strings without escapes are handed out as views into the text.
//
// Every failure is FormatError: malformed text, invalid UTF-8 in a string, a lone
// surrogate escape, a number out of range, nesting deeper than kMaxDepth, more than
// kMaxValues values.
class Reader {
public:
    enum class Token {
        beginObject,
        endObject,
        beginArray,
        endArray,
        key,      // an object member's name: text()
        string,   // text()
        integer,  // integer(): fits a signed 64-bit number
        unsignedInteger,  // unsignedInteger(): above the signed range, within 64 bits
        floating,         // floating(): a fraction, an exponent, or an integer beyond 64 bits
        boolean,          // boolean()
        null,
        end,  // the whole text has been read
    };

    explicit Reader(ByteView text) : m_at(text.data()), m_end(text.data() + text.size()) {}
    explicit Reader(std::string_view text)
        : Reader(ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())) {}

    Token next();

    // The text of the last key or string; valid until the next call to next().
    std::string_view text() const { return m_text; }
    // The same text as an owned string (moved out of the reader when it had to decode).
    std::string takeText();
    std::int64_t integer() const { return m_integer; }
    // Whether the last number was written with a minus sign ("-0" included).
    bool negative() const { return m_negative; }
    std::uint64_t unsignedInteger() const { return m_unsigned; }
    double floating() const { return m_floating; }
    bool boolean() const { return m_boolean; }
    // Containers open around the current position.
    std::size_t depth() const { return m_stack.size(); }

    // Skips the value whose first token was just read (nothing to do for a scalar).
    void skip(Token first);

private:
    enum class Expect { value, firstElement, firstMember, separator, done };

    [[noreturn]] void fail(const char* what) const;
    void skipWhiteSpace();
    Token value();
    Token member();
    Token open(bool object);
    Token close();
    Token afterValue(Token token);
    void readString();
    void readEscape(std::string& out);
    std::uint32_t readHex4();
    Token readNumber();
    Token literal(std::string_view word, Token token);
    void countValue();

    const std::uint8_t* m_at;
    const std::uint8_t* m_end;
    std::vector<bool> m_stack;  // true: object
    Expect m_expect = Expect::value;
    std::size_t m_values = 0;
    std::string_view m_text;
    std::string m_decoded;
    bool m_textIsDecoded = false;
    std::int64_t m_integer = 0;
    std::uint64_t m_unsigned = 0;
    double m_floating = 0;
    bool m_boolean = false;
    bool m_negative = false;
};

// The end of the run, from p, of bytes a JSON string carries as they are: printable
// ASCII other than the quote and the backslash.
const std::uint8_t* plainRunEnd(const std::uint8_t* p, const std::uint8_t* end) noexcept;

}  // namespace ostrel::link::json
