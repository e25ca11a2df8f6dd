/*
 * Holds the JSON reader and writer against nlohmann's library and against their own limits. Texts
 * run through the token reader into a tree, and trees run through the appending writer into bytes.
 * Where both sides accept a value, the library's parse or dump is the expected result. The
 * remaining tests fix what is refused: loose syntax, broken UTF-8, and too much depth or too many
 * values.
 */
#include <gtest/gtest.h>

#include "link/json_fields.h"
#include "link/json_writer.h"
#include "link/link_error.h"

namespace ostrel::link {
namespace {

// Returns the message of the refusal, or an empty string when the text was accepted. Only
// FormatError is caught, so any other exception fails the calling test.
std::string failureOf(std::string_view text) {
    try {
        json::Reader reader(text);
        json::readValue<JsonTree>(reader, reader.next());
        // Asks for one token past the value. Without it "[1]x" and "{} {}" would pass, since the
        // first value in each is complete.
        reader.next();
    } catch (const FormatError& e) {
        return e.what();
    }
    return "";
}

JsonTree read(std::string_view text) {
    json::Reader reader(text);
    JsonTree value = json::readValue<JsonTree>(reader, reader.next());
    // A text with anything after its value is not fully read, so the comparison of trees alone
    // would miss it.
    EXPECT_EQ(reader.next(), json::Reader::Token::end);
    return value;
}

std::string written(const Json& value) {
    Bytes out;
    json::appendValue(out, value);
    return toText(out);
}

TEST(JsonReaderTest, ReadsWhatTheLibraryReads) {
    // The same trees as nlohmann's own parser, for texts of every kind.
    const char* texts[] = {
        "{}", "[]", " \t\r\n{ \"a\" : [ 1 , -2 , 3.5e2 , true , false , null , \"x\" ] }\n",
        R"({"s":"\" \\ \/ \b \f \n \r \t \u00e9 \u20ac \ud83d\ude00 \u0000"})", R"("caf\u00e9 ☕ 😀")",
        "0", "-0", "-0.0", "1E+2", "2e-3", "9223372036854775807", "-9223372036854775808",
        "9223372036854775808", "18446744073709551615", "18446744073709551616", "123456789012345678901234567890",
        R"({"b":1,"a":2,"b":3})", R"([[[]],[{}],{"x":{"y":[0]}}])",
    };
    for (const char* text : texts) {
        const JsonTree ours = read(text);
        const JsonTree theirs = JsonTree::parse(text);
        EXPECT_EQ(ours, theirs) << text;
        // The library's == compares numbers across types, so equal trees may still store them
        // differently. "0" is unsigned and "-0" signed, yet they compare equal;
        // 18446744073709551616 is 2^64 and has to become a floating-point number.
        EXPECT_EQ(ours.type(), theirs.type()) << text;
    }
}

TEST(JsonReaderTest, RefusesWhatIsNotStrictJson) {
    // The raw byte cases are an overlong NUL, an encoded surrogate, a code point above U+10FFFF, a
    // byte that never occurs in UTF-8 and a sequence cut short. The last text, 1e400, is well
    // formed but too large for a double.
    const std::string texts[] = {
        "", " ", "{", "}", "[1,]", "{\"a\":1,}", "[1 2]", "{\"a\" 1}", "{a:1}", "{'a':1}", "01", "-", "1.", ".5",
        "1e", "+1", "0x10", "NaN", "Infinity", "tru", "nul", "[1]x", "{} {}", "\xef\xbb\xbf{}", "/*c*/{}",
        "\"unterminated", "\"tab\there\"", "\"\\x\"", "\"\\u12\"", "\"\\ud800\"", "\"\\udc00\"",
        "\"\\ud800\\u0041\"", "\"\xc0\x80\"", "\"\xed\xa0\x80\"", "\"\xf4\x90\x80\x80\"", "\"\xff\"", "\"\xe2\x82\"",
        "1e400",
    };
    for (const std::string& text : texts) EXPECT_FALSE(failureOf(text).empty()) << text;
}

// Nesting is refused while it is read: a text far deeper than the cap, properly closed
// so that nothing but the depth can refuse it, costs neither stack nor memory.
TEST(JsonReaderTest, DepthIsCappedWhileReading) {
    const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    // The cap itself is still allowed. The size is 1 because the outermost list holds just the
    // next list, as in "[[[]]]" for a depth of 3.
    EXPECT_EQ(read(nested(json::kMaxDepth)).size(), 1u);
    EXPECT_EQ(failureOf(nested(json::kMaxDepth + 1)), "JSON is nested too deeply");
    EXPECT_EQ(failureOf(nested(1'000'000)), "JSON is nested too deeply");
    std::string objects;
    for (std::size_t i = 0; i < 200'000; ++i) objects += "{\"a\":";
    objects += "0" + std::string(200'000, '}');
    EXPECT_EQ(failureOf(objects), "JSON is nested too deeply");
}

TEST(JsonReaderTest, ValueCountIsCapped) {
    std::string many = "[";
    // With a cap of 3 the text would be "[0,0,0,0]": four zeros, so it is over the cap whether or
    // not the list is counted.
    for (std::size_t i = 0; i < json::kMaxValues; ++i) many += "0,";
    many += "0]";  // the list itself and one value too many
    EXPECT_EQ(failureOf(many), "JSON holds too many values");
}

TEST(JsonReaderTest, SkipsWholeValues) {
    json::Reader reader(std::string_view(R"({"skip":[{"a":[1,{"b":2}]},3],"keep":"yes"})"));
    ASSERT_EQ(reader.next(), json::Reader::Token::beginObject);
    ASSERT_EQ(reader.next(), json::Reader::Token::key);
    // skip takes the token that opens the value, already read here, and consumes up to its
    // matching end. The inner objects and keys must not surface, so the next token is the key
    // "keep".
    reader.skip(reader.next());
    ASSERT_EQ(reader.next(), json::Reader::Token::key);
    EXPECT_EQ(reader.text(), "keep");
    ASSERT_EQ(reader.next(), json::Reader::Token::string);
    EXPECT_EQ(reader.takeText(), "yes");
    EXPECT_EQ(reader.next(), json::Reader::Token::endObject);
    EXPECT_EQ(reader.next(), json::Reader::Token::end);
}

TEST(JsonReaderTest, OrderedObjectsKeepTheTextOrderAndTheLastOfRepeatedNames) {
    std::string text = "{";
    // Names count down while values count up, from "k39":0 to "k0":39, so sorting the names would
    // show in the order checks below.
    for (int i = 0; i < 40; ++i) text += "\"k" + std::to_string(39 - i) + "\":" + std::to_string(i) + ",";
    // Repeats of an early and a late name, past the point where members are indexed.
    text += R"("k39":"first again","k0":"last again"})";
    const Json object = json::parseOrderedObject(toBytes(text));
    ASSERT_EQ(object.size(), 40u);
    EXPECT_EQ(object.begin().key(), "k39");
    // A repeated name takes the new value but keeps its old place, so k39 stays first and k0 stays
    // last.
    EXPECT_EQ(object["k39"], "first again");
    EXPECT_EQ(object["k0"], "last again");
    EXPECT_EQ((--object.end()).key(), "k0");
    // A few members are searched in order, with the same rule.
    EXPECT_EQ(json::parseOrderedObject(toBytes(R"({"b":1,"a":2,"b":3})")).dump(), R"({"b":3,"a":2})");
    EXPECT_THROW(json::parseObject(toBytes("[1]")), FormatError);
}

TEST(JsonWriterTest, WritesTheSameBytesAsTheLibrary) {
    Json all = Json::object();
    std::string controls;
    // Appending char by char keeps the NUL at the front, which a C string literal would lose.
    for (int c = 0; c < 0x80; ++c) controls += static_cast<char>(c);
    all["controls and ascii"] = controls;
    all["unicode"] = "é € 😀 \xf4\x8f\xbf\xbf";
    // The limits of both 64-bit integer types, the sign of -0.0 and the choice between plain and
    // exponent form must all match the library's text.
    all["numbers"] = Json::array({0, -1, 9223372036854775807LL, 18446744073709551615ULL, 0.1, 1e100, -0.0, 2.5e-7});
    all["literals"] = Json::array({true, false, nullptr});
    all["nested"] = Json::parse(R"({"z":[[],{}],"a":{"b":[1,"two"]}})");
    all[""] = "";
    EXPECT_EQ(written(all), all.dump());
    const JsonTree tree = all;
    Bytes out;
    json::appendValue(out, tree);
    EXPECT_EQ(toText(out), tree.dump());
}

// Long texts are scanned in blocks: a character that must be escaped, or that starts a
// multi-byte sequence, is found at every place of a block, both ways.
TEST(JsonWriterTest, EscapesAndSequencesAtEveryPlaceOfALongText) {
    for (const std::string special : {"\"", "\\", "\x01", "\x1f", "\x7f", "\xc3\xa9"}) {
        for (std::size_t at = 0; at < 40; ++at) {
            std::string text(40, 'a');
            // One byte is replaced, so the two-byte "é" makes the text 41 bytes long and the
            // others leave it at 40.
            text.replace(at, 1, special);
            const std::string json = written(Json(text));
            EXPECT_EQ(json, Json(text).dump()) << at;
            EXPECT_EQ(read(json), JsonTree(text)) << at;
        }
    }
}

TEST(JsonWriterTest, RefusesWhatCouldNotBeReadBack) {
    Bytes out;
    EXPECT_THROW(json::appendString(out, "\xff"), FormatError);
    EXPECT_THROW(json::appendString(out, "ok \xe2\x82"), FormatError);
    Json deep = Json::array();
    // Starts at depth 1 and wraps kMaxDepth - 1 times, which lands exactly on the cap: a cap of 3
    // gives "[[[]]]". Json::array is spelled out so that the tree is wrapped, not copied.
    for (std::size_t i = 1; i < json::kMaxDepth; ++i) deep = Json::array({deep});
    EXPECT_NO_THROW(json::appendValue(out, deep));
    EXPECT_THROW(json::appendValue(out, Json::array({deep})), FormatError);
    // The third argument counts as levels already open around the value, so a tree that fits on
    // its own is refused one level down.
    EXPECT_THROW(json::appendValue(out, deep, 1), FormatError);
}

}  // namespace
}  // namespace ostrel::link
