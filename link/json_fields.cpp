/*
 * Binds the shared JSON reader to the link protocols: it fixes the depth limit, turns reader
 * faults into FormatError, and builds either a sorted or an ordered tree from a text. Both parse
 * functions run through parseObjectAs, and encode goes the other way through the JSON writer.
 */
#include "link/json_fields.h"

#include <string>

#include "link/base64.h"
#include "link/json_writer.h"
#include "link/large_buffer.h"

namespace ostrel::link::json {

namespace {

// The reader calls this on a fault and it must not return. The two limits get fixed texts; syntax
// and range faults carry the reader's own description.
[[noreturn]] void raiseFormatError(crypto::json::Fault fault, const char* what, std::size_t, std::size_t) {
    switch (fault) {
        case crypto::json::Fault::tooDeep:
            throw FormatError("JSON is nested too deeply");
        case crypto::json::Fault::tooManyValues:
            throw FormatError("JSON holds too many values");
        case crypto::json::Fault::syntax:
        case crypto::json::Fault::outOfRange:
            break;
    }
    throw FormatError(std::string("not valid JSON: ") + what);
}

template <typename J>
J parseObjectAs(ByteView utf8) {
    Reader reader(utf8);
    const Reader::Token first = reader.next();
    // An array or scalar at the top is refused on its first token, before any tree is built.
    if (first != Reader::Token::beginObject) throw FormatError("expected a JSON object");
    J value = readValue<J>(reader, first);
    reader.next();  // only white space may follow
    return value;
}

}  // namespace

Reader::Reader(ByteView text) : crypto::json::Reader(text, kMaxDepth, &raiseFormatError) {}

Reader::Reader(std::string_view text)
    : Reader(ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())) {}

std::string Reader::takeText() const {
    std::string text;
    // Room is taken before the copy, so assign finds the full capacity and does not allocate
    // again.
    reserveLarge(text, this->text().size());
    text.assign(this->text());
    return text;
}

JsonTree parseObject(ByteView utf8) { return parseObjectAs<JsonTree>(utf8); }

Json parseOrderedObject(ByteView utf8) { return parseObjectAs<Json>(utf8); }

Bytes encode(const Json& value) {
    Bytes out;
    appendValue(out, value);
    return out;
}

std::string wrongTypeMessage(const char* key, const char* wanted) {
    return std::string("\"") + key + "\" must be " + wanted;
}

void wrongType(const char* key, const char* wanted) { throw FormatError(wrongTypeMessage(key, wanted)); }

// A missing or non-text value is refused by text, before the decoder sees it.
Bytes base64(const JsonTree& object, const char* key) { return fromBase64(text(object, key)); }

}  // namespace ostrel::link::json
