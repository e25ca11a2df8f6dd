/*
 * Turns JSON text into a stream of tokens and, through parseJson, into whole documents.
 * Reader::next() drives a small state machine: m_expect says what may follow, and m_stack holds
 * the kind of every open container, so nesting costs one stack entry instead of a recursive call.
 * The scanning methods share the cursor m_at and leave what they read in fields for the accessors.
 * Any defect goes through fail() to the handler given to the reader, which must throw; parseJson
 * uses raiseRecordFault, and json::readValue pulls the tokens and builds the tree.
 */
#include "crypto/common/json_reader.h"

#include <charconv>
#include <cstring>
#include <stdexcept>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

#include "crypto/common/utf8.h"

namespace ostrel::crypto {

void throwTooDeep(int maxDepth) {
    throw MalformedRecordError("JSON nests deeper than " + std::to_string(maxDepth) + " levels");
}

namespace json {

namespace {

bool isWhiteSpace(std::uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(std::uint8_t c) { return c >= '0' && c <= '9'; }

}  // namespace

// The offset reported is wherever m_at stands, so a method that scans ahead with its own pointer
// moves m_at to the defect first if the offset is to be exact.
void Reader::fail(Fault fault, const char* what) const {
    m_onFault(fault, what, static_cast<std::size_t>(m_at - m_begin), m_maxDepth);
    // Reached only if the handler breaks its contract; without this throw a [[noreturn]] function
    // would return.
    throw std::logic_error("a JSON fault handler returned");
}

void Reader::skipWhiteSpace() {
    while (m_at != m_end && isWhiteSpace(*m_at)) ++m_at;
}

// Each call reads one token and sets m_expect for the following one. Once the value is complete
// the state stays at done, so further calls return Token::end again.
Reader::Token Reader::next() {
    skipWhiteSpace();
    switch (m_expect) {
        case Expect::done:
            if (m_at != m_end) fail("text after the value");
            return Token::end;
        case Expect::value:
            return value();
        // An empty list is accepted only here, straight after the opening bracket. After a comma
        // value() runs instead and refuses ']', so "[1,]" fails while "[]" passes. firstMember
        // does the same for objects.
        case Expect::firstElement:
            if (m_at != m_end && *m_at == ']') {
                ++m_at;
                return close();
            }
            return value();
        case Expect::firstMember:
            if (m_at != m_end && *m_at == '}') {
                ++m_at;
                return close();
            }
            return member();
        case Expect::separator: {
            if (m_at == m_end) fail("the text ends inside a container");
            const std::uint8_t c = *m_at++;
            // The stack cannot be empty here: afterValue() chooses the separator state only while
            // a container is open.
            const bool object = m_stack.back();
            if (c == ',') {
                // value() and member() look at the byte under m_at directly, so white space after
                // the comma has to go first.
                skipWhiteSpace();
                return object ? member() : value();
            }
            if (c == (object ? '}' : ']')) return close();
            fail("expected a comma or the end of the container");
        }
    }
    fail("reader state");
}

// Reads the name and its colon as one token and leaves the value to the next call. Names do not
// count towards kMaxValues.
Reader::Token Reader::member() {
    if (m_at == m_end || *m_at != '"') fail("expected a member name");
    ++m_at;
    readString();
    skipWhiteSpace();
    if (m_at == m_end || *m_at != ':') fail("expected a colon");
    ++m_at;
    m_expect = Expect::value;
    return Token::key;
}

Reader::Token Reader::value() {
    if (m_at == m_end) fail("the text ends where a value belongs");
    // Counted before anything is read or opened, containers included: "[1,2]" counts as three
    // values.
    if (++m_values > kMaxValues) fail(Fault::tooManyValues, "too many values");
    switch (*m_at) {
        case '{':
            ++m_at;
            return open(true);
        case '[':
            ++m_at;
            return open(false);
        case '"':
            ++m_at;
            readString();
            return afterValue(Token::string);
        case 't':
            m_boolean = true;
            return afterValue(literal("true", Token::boolean));
        case 'f':
            m_boolean = false;
            return afterValue(literal("false", Token::boolean));
        case 'n':
            return afterValue(literal("null", Token::null));
        default:
            if (*m_at == '-' || isDigit(*m_at)) return afterValue(readNumber());
            fail("unexpected character");
    }
}

Reader::Token Reader::open(bool object) {
    // Checked before the push, so exactly m_maxDepth containers may be open at once; with a limit
    // of 0 only a scalar is accepted.
    if (m_stack.size() >= m_maxDepth) fail(Fault::tooDeep, "nested too deeply");
    m_stack.push_back(object);
    m_expect = object ? Expect::firstMember : Expect::firstElement;
    return object ? Token::beginObject : Token::beginArray;
}

Reader::Token Reader::close() {
    const bool object = m_stack.back();
    m_stack.pop_back();
    return afterValue(object ? Token::endObject : Token::endArray);
}

// Runs after every scalar and every closed container, the two points where a value is complete. An
// empty stack means that it was the outermost one.
Reader::Token Reader::afterValue(Token token) {
    m_expect = m_stack.empty() ? Expect::done : Expect::separator;
    return token;
}

Reader::Token Reader::literal(std::string_view word, Token token) {
    // The length is compared first so the view never reaches past the end. Only the word itself is
    // taken: in "truex" the "x" is refused by the following call to next().
    if (static_cast<std::size_t>(m_end - m_at) < word.size() ||
        std::string_view(reinterpret_cast<const char*>(m_at), word.size()) != word) {
        fail("unexpected word");
    }
    m_at += word.size();
    return token;
}

// Runs of plain text are taken whole: a large value costs one scan and at most one copy.
void Reader::readString() {
    m_textIsDecoded = false;
    // start marks the first byte not yet copied to m_decoded, and p scans ahead of it. Without an
    // escape nothing is copied, and m_text views the input itself.
    const std::uint8_t* start = m_at;
    const std::uint8_t* p = m_at;
    while (true) {
        p = plainRunEnd(p, m_end);
        if (p == m_end) {
            m_at = p;
            fail("unterminated string");
        }
        const std::uint8_t c = *p;
        if (c == '"') {
            if (m_textIsDecoded) {
                m_decoded.append(reinterpret_cast<const char*>(start), static_cast<std::size_t>(p - start));
                m_text = std::string_view(m_decoded.data(), m_decoded.size());
            } else {
                m_text = std::string_view(reinterpret_cast<const char*>(start), static_cast<std::size_t>(p - start));
            }
            m_at = p + 1;
            return;
        }
        // A valid sequence stays part of the pending run: p moves past it while start stays, so it
        // is copied or viewed together with its neighbours.
        if (c >= 0x80) {
            const std::size_t n = utf8SequenceLength(p, m_end);
            if (n == 0) {
                m_at = p;
                fail("a string is not UTF-8");
            }
            p += n;
            continue;
        }
        if (c != '\\') {
            m_at = p;
            fail("control character in a string");
        }
        // The buffer is emptied only at the first escape of a string; later escapes append to what
        // is already decoded.
        if (!m_textIsDecoded) {
            m_decoded.clear();
            m_textIsDecoded = true;
        }
        m_decoded.append(reinterpret_cast<const char*>(start), static_cast<std::size_t>(p - start));
        m_at = p + 1;
        readEscape();
        // readEscape() has moved m_at past the escape, so the next run begins there.
        p = start = m_at;
    }
}

void Reader::readEscape() {
    if (m_at == m_end) fail("unterminated escape");
    switch (*m_at++) {
        case '"': m_decoded += '"'; return;
        case '\\': m_decoded += '\\'; return;
        case '/': m_decoded += '/'; return;
        case 'b': m_decoded += '\b'; return;
        case 'f': m_decoded += '\f'; return;
        case 'n': m_decoded += '\n'; return;
        case 'r': m_decoded += '\r'; return;
        case 't': m_decoded += '\t'; return;
        case 'u': break;
        default: fail("invalid escape");
    }
    std::uint32_t cp = readHex4();
    if (cp >= 0xdc00 && cp <= 0xdfff) fail("lone low surrogate");
    if (cp >= 0xd800 && cp <= 0xdbff) {
        if (m_end - m_at < 2 || m_at[0] != '\\' || m_at[1] != 'u') fail("lone high surrogate");
        m_at += 2;
        const std::uint32_t low = readHex4();
        if (low < 0xdc00 || low > 0xdfff) fail("lone high surrogate");
        cp = 0x10000 + ((cp - 0xd800) << 10) + (low - 0xdc00);
    }
    appendUtf8(cp);
}

// Surrogates never arrive here, since readEscape() pairs or refuses them. Example: 0x20ac takes
// the three-byte branch and becomes e2 82 ac.
void Reader::appendUtf8(std::uint32_t cp) {
    if (cp < 0x80) {
        m_decoded += static_cast<char>(cp);
    } else if (cp < 0x800) {
        m_decoded += static_cast<char>(0xc0 | (cp >> 6));
        m_decoded += static_cast<char>(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
        m_decoded += static_cast<char>(0xe0 | (cp >> 12));
        m_decoded += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        m_decoded += static_cast<char>(0x80 | (cp & 0x3f));
    } else {
        m_decoded += static_cast<char>(0xf0 | (cp >> 18));
        m_decoded += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
        m_decoded += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        m_decoded += static_cast<char>(0x80 | (cp & 0x3f));
    }
}

std::uint32_t Reader::readHex4() {
    if (m_end - m_at < 4) fail("short unicode escape");
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        const std::uint8_t c = *m_at++;
        v <<= 4;
        if (isDigit(c)) {
            v |= c - '0';
        } else if (c >= 'a' && c <= 'f') {
            v |= c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            v |= c - 'A' + 10;
        } else {
            fail("invalid unicode escape");
        }
    }
    return v;
}

// Checks the JSON grammar by hand before converting, because std::from_chars alone would also
// accept forms such as "01" or "1.".
Reader::Token Reader::readNumber() {
    const std::uint8_t* p = m_at;
    const bool negative = *p == '-';
    m_negative = negative;
    if (negative) ++p;
    if (p == m_end || !isDigit(*p)) fail("invalid number");
    // A leading zero stands alone: of "012" only the "0" is taken, and the "1" then fails in
    // next() as a missing separator.
    if (*p == '0') {
        ++p;
    } else {
        while (p != m_end && isDigit(*p)) ++p;
    }
    bool integral = true;
    if (p != m_end && *p == '.') {
        ++p;
        if (p == m_end || !isDigit(*p)) fail("invalid number");
        while (p != m_end && isDigit(*p)) ++p;
        integral = false;
    }
    if (p != m_end && (*p == 'e' || *p == 'E')) {
        ++p;
        if (p != m_end && (*p == '+' || *p == '-')) ++p;
        if (p == m_end || !isDigit(*p)) fail("invalid number");
        while (p != m_end && isDigit(*p)) ++p;
        integral = false;
    }
    const char* first = reinterpret_cast<const char*>(m_at);
    const char* last = reinterpret_cast<const char*>(p);
    if (integral) {
        if (const auto r = std::from_chars(first, last, m_integer); r.ec == std::errc() && r.ptr == last) {
            m_at = p;
            return Token::integer;
        }
        // 9223372036854775808 is one above the signed range and lands here. A negative integer
        // below the signed range skips this and is read as a double, as is one beyond 64 bits.
        if (!negative) {
            if (const auto r = std::from_chars(first, last, m_unsigned); r.ec == std::errc() && r.ptr == last) {
                m_at = p;
                return Token::unsignedInteger;
            }
        }
    }
    // Too large for a double, or so small that it would read as a zero: either way the
    // text does not say what it seems to, and nothing this program writes looks like it.
    const auto r = std::from_chars(first, last, m_floating);
    if (r.ec != std::errc() || r.ptr != last) fail(Fault::outOfRange, "number out of range");
    m_at = p;
    return Token::floating;
}

void Reader::skip(Token first) {
    if (first != Token::beginObject && first != Token::beginArray) return;
    // next() has already pushed the container, so its own level is depth() - 1 and the loop ends
    // with the token that closes it. Skipped content is still fully checked and counted.
    const std::size_t outer = depth() - 1;
    while (depth() > outer) next();
}

const std::uint8_t* plainRunEnd(const std::uint8_t* p, const std::uint8_t* end) noexcept {
    // Eight bytes at a time: stop at a word holding a quote, a backslash, a control
    // character or any byte of a multi-byte sequence.
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kHighs = 0x8080808080808080ull;
    // Nonzero exactly when some byte of v is zero. A borrow may also mark a byte above a real
    // zero, so the result tells whether there is one, not where.
    const auto hasZeroByte = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
#if defined(__SSE2__) || defined(_M_X64)
    // Sixteen at a time where the processor has the registers: bytes from 0x80 up compare
    // as negative, so one signed compare finds controls and multi-byte sequences alike.
    const __m128i space = _mm_set1_epi8(0x20);
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    while (end - p >= 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i stop = _mm_or_si128(_mm_cmplt_epi8(x, space),
                                          _mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, backslash)));
        // p stays at the start of the block; the narrower loops below find the exact byte.
        if (_mm_movemask_epi8(stop) != 0) break;
        p += 16;
    }
#endif
    while (end - p >= 8) {
        std::uint64_t w;
        // memcpy reads the word at any alignment.
        std::memcpy(&w, p, 8);
        // Three tests in one: bytes from 0x80 up, bytes below 0x20, and, after the XOR turns a
        // match into zero, quotes and backslashes. For 0x1f the subtraction gives 0xff, whose high
        // bit survives the mask; for 0x20 it gives 0.
        const std::uint64_t stop = (w & kHighs) | ((w - kOnes * 0x20) & ~w & kHighs) |
                                   hasZeroByte(w ^ (kOnes * '"')) | hasZeroByte(w ^ (kOnes * '\\'));
        if (stop != 0) break;
        p += 8;
    }
    while (p != end && *p >= 0x20 && *p < 0x80 && *p != '"' && *p != '\\') ++p;
    return p;
}

}  // namespace json

namespace {

// The errors stored records have always raised: the library's own for the text, ours for
// what the library would not have refused.
[[noreturn]] void raiseRecordFault(json::Fault fault, const char*, std::size_t offset, std::size_t maxDepth) {
    switch (fault) {
        case json::Fault::tooDeep:
            throwTooDeep(static_cast<int>(maxDepth));
        case json::Fault::tooManyValues:
            throw MalformedRecordError("JSON holds too many values");
        case json::Fault::outOfRange:
            throw nlohmann::json::out_of_range::create(406, "number out of range while reading JSON", nullptr);
        case json::Fault::syntax:
            break;
    }
    // The library counts bytes from 1, the reader from 0.
    throw nlohmann::json::parse_error::create(101, offset + 1, "syntax error while reading JSON", nullptr);
}

}  // namespace

template <typename Json>
Json parseJson(ByteView utf8, int maxDepth) {
    // A negative limit becomes 0; cast directly to std::size_t it would turn into a huge one.
    json::Reader reader(utf8, static_cast<std::size_t>(std::max(maxDepth, 0)), &raiseRecordFault);
    Json result = json::readValue<Json>(reader, reader.next());
    reader.next();  // only white space may follow
    return result;
}

// The template body is visible only in this source file, so each document type needs an
// instantiation here, matching the extern declarations in the header.
template nlohmann::ordered_json parseJson<nlohmann::ordered_json>(ByteView, int);
template nlohmann::json parseJson<nlohmann::json>(ByteView, int);
template SecureJson parseJson<SecureJson>(ByteView, int);

}  // namespace ostrel::crypto
