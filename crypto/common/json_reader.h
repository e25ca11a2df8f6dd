#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "crypto/common/secure_json.h"
#include "crypto/common/zeroing_allocator.h"
#include "crypto/primitives/bytes.h"

namespace ostrel::crypto {

namespace json {

// Values (scalars and containers) in one document. Larger documents are refused while
// they are read, so a small text cannot grow into a huge tree.
inline constexpr std::size_t kMaxValues = 4'000'000;

// Why a text does not read.
enum class Fault {
    syntax,         // malformed text, invalid UTF-8 in a string, a lone surrogate escape
    outOfRange,     // a number a double cannot hold (too large, or too small to tell from zero)
    tooDeep,        // more containers inside each other than the reader's limit
    tooManyValues,  // more than kMaxValues values
};

// Raises the caller's own error for a fault; it must throw. `what` names the defect
// without quoting the input; `offset` is the byte where it was found; `maxDepth` is the
// reader's nesting limit.
using FaultHandler = void (*)(Fault fault, const char* what, std::size_t offset, std::size_t maxDepth);

// The one strict reader of JSON text, for stored records and peers' bytes alike: UTF-8
// as RFC 8259 has it (no comments, no byte order mark, no trailing commas, nothing after
// the value but white space), strings checked as RFC 3629 UTF-8. It never recurses and
// never builds a tree: callers pull one token at a time and build exactly what they need
// (readValue below builds a whole one). Nesting beyond `maxDepth` and more than
// kMaxValues values are refused while they are read, before they cost memory or stack.
// Strings without escapes are handed out as views into the text; those with escapes are
// decoded into a buffer that zeroes itself, so reading secret text leaves no copy of it
// in freed memory.
class Reader {
public:
    enum class Token {
        beginObject,
        endObject,
        beginArray,
        endArray,
        key,              // an object member's name: text()
        string,           // text()
        integer,          // integer(): fits a signed 64-bit number
        unsignedInteger,  // unsignedInteger(): above the signed range, within 64 bits
        floating,         // floating(): a fraction, an exponent, or an integer beyond 64 bits
        boolean,          // boolean()
        null,
        end,  // the whole text has been read
    };

    Reader(ByteView text, std::size_t maxDepth, FaultHandler onFault)
        : m_begin(text.data()), m_at(text.data()), m_end(text.data() + text.size()), m_maxDepth(maxDepth),
          m_onFault(onFault) {}
    Reader(std::string_view text, std::size_t maxDepth, FaultHandler onFault)
        : Reader(ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), maxDepth, onFault) {}

    Token next();

    // The text of the last key or string; valid until the next call to next().
    std::string_view text() const { return m_text; }
    // The same text as an owned string.
    std::string takeText() const { return std::string(m_text); }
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

    [[noreturn]] void fail(Fault fault, const char* what) const;
    [[noreturn]] void fail(const char* what) const { fail(Fault::syntax, what); }
    void skipWhiteSpace();
    Token value();
    Token member();
    Token open(bool object);
    Token close();
    Token afterValue(Token token);
    void readString();
    void readEscape();
    void appendUtf8(std::uint32_t codePoint);
    std::uint32_t readHex4();
    Token readNumber();
    Token literal(std::string_view word, Token token);

    const std::uint8_t* m_begin;
    const std::uint8_t* m_at;
    const std::uint8_t* m_end;
    std::size_t m_maxDepth;
    FaultHandler m_onFault;
    std::vector<bool> m_stack;  // true: object
    Expect m_expect = Expect::value;
    std::size_t m_values = 0;
    std::string_view m_text;
    SecureString m_decoded;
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

namespace detail {

// An object or list under construction. An object gathers its members first and is built
// at its final size once it closes: an ordered object that grows copies its members
// (their keys are const), and the copies it drops would leave their text in freed memory.
template <typename J>
struct OpenValue {
    using Member = std::pair<typename J::string_t, J>;
    bool object = false;
    J list;
    std::vector<Member, ZeroingAllocator<Member>> members;
    typename J::string_t key;
};

template <typename J>
J builtObject(typename OpenValue<J>::Member* first, typename OpenValue<J>::Member* last) {
    J out = J::object();
    auto& object = out.template get_ref<typename J::object_t&>();
    if constexpr (requires { typename J::object_t::Container; }) {
        // Members in the order of the text. A repeated name replaces the earlier value and
        // keeps its place, as in a tree map; past a handful of members an index keeps each
        // insert constant, so an object of many members costs linear time.
        auto& members = static_cast<typename J::object_t::Container&>(object);
        members.reserve(static_cast<std::size_t>(last - first));
        constexpr std::ptrdiff_t kSearchInOrder = 16;
        std::unordered_map<std::string_view, std::size_t> index;
        const bool indexed = last - first > kSearchInOrder;
        for (auto* member = first; member != last; ++member) {
            const std::string_view name(member->first.data(), member->first.size());
            if (indexed) {
                if (const auto at = index.find(name); at != index.end()) {
                    members[at->second].second = std::move(member->second);
                    continue;
                }
            } else {
                auto same = std::find_if(members.begin(), members.end(), [&](const auto& m) {
                    return std::string_view(m.first.data(), m.first.size()) == name;
                });
                if (same != members.end()) {
                    same->second = std::move(member->second);
                    continue;
                }
            }
            members.emplace_back(std::move(member->first), std::move(member->second));
            // Views of keys already placed: the members were reserved and never move.
            if (indexed) index.emplace(std::string_view(members.back().first.data(), members.back().first.size()),
                                       members.size() - 1);
        }
    } else {
        for (auto* member = first; member != last; ++member) {
            object.insert_or_assign(std::move(member->first), std::move(member->second));
        }
    }
    return out;
}

template <typename J, typename R>
J scalar(R& reader, Reader::Token token) {
    switch (token) {
        case Reader::Token::string:
            // A plain string is taken as the reader takes it (a protocol reader puts a value
            // of many MiB on large pages); any other kind is built straight from the text.
            if constexpr (std::is_same_v<typename J::string_t, std::string>) {
                return J(reader.takeText());
            } else {
                const std::string_view text = reader.text();
                return J(typename J::string_t(text.data(), text.size()));
            }
        // Like the JSON library's own parser: what is not negative is kept as unsigned.
        case Reader::Token::integer:
            if (!reader.negative()) return J(static_cast<std::uint64_t>(reader.integer()));
            return J(reader.integer());
        case Reader::Token::unsignedInteger:
            return J(reader.unsignedInteger());
        case Reader::Token::floating:
            return J(reader.floating());
        case Reader::Token::boolean:
            return J(reader.boolean());
        default:
            return J(nullptr);
    }
}

}  // namespace detail

// The value whose first token the reader has just given, built without recursion as the
// JSON library would build it (the same number types; a later duplicate key replaces the
// value of an earlier one and keeps its place). Defined for any nlohmann JSON type, over
// this reader or one derived from it.
template <typename J, typename R>
J readValue(R& reader, Reader::Token first) {
    using Token = Reader::Token;
    using Open = detail::OpenValue<J>;
    std::vector<Open, ZeroingAllocator<Open>> open;
    Token token = first;
    while (true) {
        J done;
        switch (token) {
            case Token::beginObject:
                open.emplace_back().object = true;
                token = reader.next();
                continue;
            case Token::beginArray:
                open.emplace_back().list = J::array();
                token = reader.next();
                continue;
            case Token::key: {
                const std::string_view name = reader.text();
                open.back().key.assign(name.data(), name.size());
                token = reader.next();
                continue;
            }
            case Token::endObject: {
                auto& members = open.back().members;
                done = detail::builtObject<J>(members.data(), members.data() + members.size());
                open.pop_back();
                break;
            }
            case Token::endArray:
                done = std::move(open.back().list);
                open.pop_back();
                break;
            default:
                done = detail::scalar<J, R>(reader, token);
        }
        if (open.empty()) return done;
        Open& parent = open.back();
        if (parent.object) {
            parent.members.emplace_back(std::move(parent.key), std::move(done));
            parent.key = {};
        } else {
            parent.list.push_back(std::move(done));
        }
        token = reader.next();
    }
}

}  // namespace json

// Reads a whole UTF-8 JSON text with json::Reader into a document of the given type, for
// stored records and peers' messages. Nesting deeper than `maxDepth` throws
// MalformedRecordError "JSON nests deeper than <maxDepth> levels", more than
// json::kMaxValues values MalformedRecordError "JSON holds too many values", a number a
// double cannot hold the library's out_of_range; any other defect throws the library's
// parse_error, whose message gives the byte offset and never quotes the input. With
// SecureJson as the result type the document zeroes itself too.
template <typename Json>
Json parseJson(ByteView utf8, int maxDepth = kMaxJsonDepth);

// The same over text.
template <typename Json>
Json parseJson(std::string_view text, int maxDepth = kMaxJsonDepth) {
    return parseJson<Json>(ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), maxDepth);
}

extern template nlohmann::ordered_json parseJson<nlohmann::ordered_json>(ByteView, int);
extern template nlohmann::json parseJson<nlohmann::json>(ByteView, int);
extern template SecureJson parseJson<SecureJson>(ByteView, int);

}  // namespace ostrel::crypto
