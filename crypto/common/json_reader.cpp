#include "crypto/common/json_reader.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <string>
#include <vector>

namespace ostrel::crypto {

void throwTooDeep(int maxDepth) {
    throw MalformedRecordError("JSON nests deeper than " + std::to_string(maxDepth) + " levels");
}

namespace {

bool isDigit(std::uint8_t c) { return c >= '0' && c <= '9'; }

// Whether a number that does not fit a double is too large (rather than too small): the
// decimal exponent of its leading significant digit decides.
bool overflows(const char* first, const char* last) {
    if (*first == '-') ++first;
    const char* mantissaEnd = std::find_if(first, last, [](char c) { return c == 'e' || c == 'E'; });
    const char* point = std::find(first, mantissaEnd, '.');
    const char* lead = std::find_if(first, mantissaEnd, [](char c) { return c >= '1' && c <= '9'; });
    long long scale = lead < point ? point - lead : -(lead - point - 1);
    if (mantissaEnd != last) {
        const char* digit = mantissaEnd + 1;
        const bool negativeExponent = *digit == '-';
        if (*digit == '+' || *digit == '-') ++digit;
        long long exponent = 0;
        for (; digit != last && exponent < 1'000'000'000'000; ++digit) exponent = exponent * 10 + (*digit - '0');
        scale += negativeExponent ? -exponent : exponent;
    }
    return scale > 0;
}

template <typename Json>
class Reader {
public:
    Reader(ByteView text, int maxDepth)
        : m_begin(text.data()), m_at(text.data()), m_end(text.data() + text.size()), m_maxDepth(maxDepth) {
        m_token.reserve(64);
    }

    Json document() {
        // A leading byte-order mark is skipped, as the library does.
        if (m_end - m_at >= 3 && m_at[0] == 0xEF && m_at[1] == 0xBB && m_at[2] == 0xBF) m_at += 3;
        Json result = value(0);
        skipSpace();
        if (m_at != m_end) fail();
        return result;
    }

private:
    using String = typename Json::string_t;

    [[noreturn]] void fail() const {
        throw nlohmann::json::parse_error::create(101, static_cast<std::size_t>(m_at - m_begin) + 1,
                                                  "syntax error while reading JSON", nullptr);
    }

    bool at(char c) const { return m_at != m_end && *m_at == static_cast<std::uint8_t>(c); }

    void skipSpace() {
        while (m_at != m_end && (*m_at == ' ' || *m_at == '\t' || *m_at == '\n' || *m_at == '\r')) ++m_at;
    }

    Json value(int depth) {
        skipSpace();
        if (m_at == m_end) fail();
        switch (*m_at) {
            case '{':
                return object(depth + 1);
            case '[':
                return array(depth + 1);
            case '"':
                readString();
                return Json(String(m_token.data(), m_token.size()));
            case 't':
                word("true");
                return Json(true);
            case 'f':
                word("false");
                return Json(false);
            case 'n':
                word("null");
                return Json(nullptr);
            default:
                return number();
        }
    }

    Json object(int depth) {
        if (depth > m_maxDepth) throwTooDeep(m_maxDepth);
        ++m_at;
        // The members are gathered first and the object is built at its final size: an
        // object that grows copies its members (its keys are const), and the copies it
        // drops would leave their text in freed memory.
        std::vector<std::pair<String, Json>> members;
        skipSpace();
        if (at('}')) {
            ++m_at;
        } else {
            for (;;) {
                skipSpace();
                if (!at('"')) fail();
                readString();
                String key(m_token.data(), m_token.size());
                skipSpace();
                if (!at(':')) fail();
                ++m_at;
                members.emplace_back(std::move(key), value(depth));
                skipSpace();
                if (at(',')) {
                    ++m_at;
                    continue;
                }
                if (!at('}')) fail();
                ++m_at;
                break;
            }
        }
        Json out = Json::object();
        auto& object = out.template get_ref<typename Json::object_t&>();
        if constexpr (requires { object.reserve(members.size()); }) object.reserve(members.size());
        // A later duplicate key replaces the value and keeps the first one's place.
        for (auto& [key, element] : members) out[std::move(key)] = std::move(element);
        return out;
    }

    Json array(int depth) {
        if (depth > m_maxDepth) throwTooDeep(m_maxDepth);
        ++m_at;
        Json out = Json::array();
        skipSpace();
        if (at(']')) {
            ++m_at;
            return out;
        }
        for (;;) {
            out.push_back(value(depth));
            skipSpace();
            if (at(',')) {
                ++m_at;
                continue;
            }
            if (!at(']')) fail();
            ++m_at;
            return out;
        }
    }

    void word(const char* expected) {
        for (const char* c = expected; *c != '\0'; ++c, ++m_at) {
            if (!at(*c)) fail();
        }
    }

    // The string at m_at (its opening quote) into m_token, unescaped.
    void readString() {
        ++m_at;
        m_token.clear();
        for (;;) {
            if (m_at == m_end) fail();
            const std::uint8_t c = *m_at;
            if (c == '"') {
                ++m_at;
                return;
            }
            if (c == '\\') {
                ++m_at;
                escape();
            } else if (c < 0x20) {
                fail();  // control characters must be escaped
            } else if (c < 0x80) {
                m_token.push_back(static_cast<char>(c));
                ++m_at;
            } else {
                utf8Sequence();
            }
        }
    }

    // One multi-byte UTF-8 sequence, checked as RFC 3629 has it: no overlong forms, no
    // surrogates, nothing above U+10FFFF.
    void utf8Sequence() {
        const std::uint8_t lead = *m_at;
        int continuation = 0;
        std::uint8_t low = 0x80;
        std::uint8_t high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            continuation = 1;
        } else if (lead == 0xE0) {
            continuation = 2;
            low = 0xA0;
        } else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) {
            continuation = 2;
        } else if (lead == 0xED) {
            continuation = 2;
            high = 0x9F;
        } else if (lead == 0xF0) {
            continuation = 3;
            low = 0x90;
        } else if (lead >= 0xF1 && lead <= 0xF3) {
            continuation = 3;
        } else if (lead == 0xF4) {
            continuation = 3;
            high = 0x8F;
        } else {
            fail();
        }
        if (m_end - m_at <= continuation) fail();
        for (int i = 1; i <= continuation; ++i) {
            const std::uint8_t next = m_at[i];
            if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) fail();
        }
        m_token.insert(m_token.end(), m_at, m_at + continuation + 1);
        m_at += continuation + 1;
    }

    std::uint32_t hex4() {
        if (m_end - m_at < 4) fail();
        std::uint32_t code = 0;
        for (int i = 0; i < 4; ++i, ++m_at) {
            const std::uint8_t c = *m_at;
            std::uint32_t digit = 0;
            if (c >= '0' && c <= '9') {
                digit = c - '0';
            } else if (c >= 'a' && c <= 'f') {
                digit = c - 'a' + 10;
            } else if (c >= 'A' && c <= 'F') {
                digit = c - 'A' + 10;
            } else {
                fail();
            }
            code = code << 4 | digit;
        }
        return code;
    }

    void escape() {
        if (m_at == m_end) fail();
        const char c = static_cast<char>(*m_at++);
        switch (c) {
            case '"':
            case '\\':
            case '/':
                m_token.push_back(c);
                return;
            case 'b':
                m_token.push_back('\b');
                return;
            case 'f':
                m_token.push_back('\f');
                return;
            case 'n':
                m_token.push_back('\n');
                return;
            case 'r':
                m_token.push_back('\r');
                return;
            case 't':
                m_token.push_back('\t');
                return;
            case 'u':
                break;
            default:
                fail();
        }
        std::uint32_t code = hex4();
        if (code >= 0xD800 && code <= 0xDBFF) {
            // A high surrogate must be followed by an escaped low one.
            if (!at('\\')) fail();
            ++m_at;
            if (!at('u')) fail();
            ++m_at;
            const std::uint32_t second = hex4();
            if (second < 0xDC00 || second > 0xDFFF) fail();
            code = 0x10000 + ((code - 0xD800) << 10) + (second - 0xDC00);
        } else if (code >= 0xDC00 && code <= 0xDFFF) {
            fail();
        }
        appendUtf8(code);
    }

    void appendUtf8(std::uint32_t code) {
        if (code < 0x80) {
            m_token.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            m_token.push_back(static_cast<char>(0xC0 | (code >> 6)));
            m_token.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            m_token.push_back(static_cast<char>(0xE0 | (code >> 12)));
            m_token.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            m_token.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            m_token.push_back(static_cast<char>(0xF0 | (code >> 18)));
            m_token.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
            m_token.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            m_token.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }

    void digits() {
        while (m_at != m_end && isDigit(*m_at)) ++m_at;
    }

    // RFC 8259 numbers. Integers become int64 (negative) or uint64 (otherwise) when they
    // fit, like the library's; everything else is a double.
    Json number() {
        const std::uint8_t* start = m_at;
        const bool negative = at('-');
        if (negative) ++m_at;
        if (m_at == m_end || !isDigit(*m_at)) fail();
        if (*m_at == '0') {
            ++m_at;
        } else {
            digits();
        }
        bool integral = true;
        if (at('.')) {
            integral = false;
            ++m_at;
            if (m_at == m_end || !isDigit(*m_at)) fail();
            digits();
        }
        if (at('e') || at('E')) {
            integral = false;
            ++m_at;
            if (at('+') || at('-')) ++m_at;
            if (m_at == m_end || !isDigit(*m_at)) fail();
            digits();
        }
        const char* first = reinterpret_cast<const char*>(start);
        const char* last = reinterpret_cast<const char*>(m_at);
        if (integral) {
            if (negative) {
                std::int64_t value = 0;
                const auto result = std::from_chars(first, last, value);
                if (result.ec == std::errc() && result.ptr == last) return Json(value);
            } else {
                std::uint64_t value = 0;
                const auto result = std::from_chars(first, last, value);
                if (result.ec == std::errc() && result.ptr == last) return Json(value);
            }
        }
        double value = 0;
        const auto result = std::from_chars(first, last, value);
        if (result.ec == std::errc::result_out_of_range) {
            // As the library does: too large is an error, too small is a zero of its sign.
            if (overflows(first, last)) {
                throw nlohmann::json::out_of_range::create(406, "number overflow while reading JSON", nullptr);
            }
            return Json(negative ? -0.0 : 0.0);
        }
        if (result.ec != std::errc() || result.ptr != last) fail();
        return Json(value);
    }

    const std::uint8_t* m_begin;
    const std::uint8_t* m_at;
    const std::uint8_t* m_end;
    int m_maxDepth;
    // The text of the string being read; zeroed whenever it is freed or outgrown.
    std::vector<char, ZeroingAllocator<char>> m_token;
};

}  // namespace

template <typename Json>
Json parseJson(ByteView utf8, int maxDepth) {
    return Reader<Json>(utf8, maxDepth).document();
}

template nlohmann::ordered_json parseJson<nlohmann::ordered_json>(ByteView, int);
template nlohmann::json parseJson<nlohmann::json>(ByteView, int);
template SecureJson parseJson<SecureJson>(ByteView, int);

}  // namespace ostrel::crypto
