#include <gtest/gtest.h>

#include <string>

#include "crypto/common/json_reader.h"
#include "crypto/primitives/crypto_errors.h"

namespace ostrel::crypto {
namespace {

using Json = nlohmann::ordered_json;

std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonReader, ReadsExactlyWhatTheLibraryReads) {
    const char* texts[] = {
        R"({"n":"x","t":"secret","u":0})",
        R"( { "b" : 1 , "a" : [ true , false , null ] } )",
        R"({"a":1,"b":2,"a":3})",  // a later duplicate wins and keeps the first place
        R"("\u00e9\ud83d\udd10 \"\\\/\b\f\n\r\t\u0000")",
        "\"Z\xc3\xbcrich \xe6\x97\xa5\xf0\x9f\x94\x90\"",
        "[0,-0,1,-1,9223372036854775807,-9223372036854775808,18446744073709551615]",
        "[18446744073709551616,-9223372036854775809,1.5,-2.5e-3,1E+2,0.1,4.9e-324,2.2250738585072014e-308]",
        "[[[[]]],{},[{}],\"\"]",
    };
    for (const char* text : texts) {
        const Json ours = parseJson<Json>(std::string_view(text));
        const Json library = Json::parse(text);
        EXPECT_EQ(ours, library) << text;
        EXPECT_EQ(ours.dump(), library.dump()) << text;
        EXPECT_EQ(parseJson<SecureJson>(std::string_view(text)).dump(), std::string_view(library.dump())) << text;
    }
    // The integer types come out as the library's: signed when negative, unsigned otherwise.
    const Json numbers = parseJson<Json>(std::string_view("[-1,1,1.0]"));
    EXPECT_TRUE(numbers[0].is_number_integer() && !numbers[0].is_number_unsigned());
    EXPECT_TRUE(numbers[1].is_number_unsigned());
    EXPECT_TRUE(numbers[2].is_number_float());
}

TEST(JsonReader, RefusesWhatTheLibraryRefusesWithoutQuotingIt) {
    const std::string texts[] = {
        "", " ", "{", "[1,]", "{\"a\":1,}", "{\"a\" 1}", "[01]", "[1.]", "[.5]", "[1e]", "[-]", "[+1]", "tru",
        "nul", "[1] 2", "\"open", "\"\\x\"", "\"\\u12\"", "\"\\ud800\"", "\"\\udc00\"", "\"\\ud800\\u0041\"",
        std::string("\"\x01\""), "\"\xc0\xaf\"", "\"\xed\xa0\x80\"", "\"\xf4\x90\x80\x80\"", "\"\xe2\x82\"",
        "\"\x80\"", "\xef\xbb[1]", "{1:2}", "'x'",
    };
    for (const std::string& text : texts) {
        EXPECT_THROW(Json::parse(text).dump(), Json::parse_error) << "the library accepts " << text;
        try {
            (void)parseJson<Json>(std::string_view(text));
            ADD_FAILURE() << "accepted " << text;
        } catch (const Json::parse_error&) {
            // Refused, as it should be.
        }
    }
    // Numbers too large for a double are refused as the library refuses them.
    for (const char* text : {"1e400", "-1e400", "[123456789e999]"}) {
        EXPECT_THROW(Json::parse(text).dump(), Json::out_of_range) << text;
        EXPECT_THROW((void)parseJson<Json>(std::string_view(text)), Json::out_of_range) << text;
    }
    // Stricter than the library, as the protocols' readers always were: no byte order mark
    // (nothing this program writes starts with one), and no number so small that it would
    // read as zero (nothing it writes looks like one).
    EXPECT_THROW((void)parseJson<Json>(std::string_view("\xef\xbb\xbf[1]")), Json::parse_error);
    for (const char* text : {"1e-400", "[-1e-400]"}) {
        EXPECT_THROW((void)parseJson<Json>(std::string_view(text)), Json::out_of_range) << text;
    }
    // The library stops reading at a NUL byte; here it is what it is, content after the value.
    EXPECT_THROW((void)parseJson<Json>(std::string_view("[1]\0x", 5)), Json::parse_error);
    try {
        (void)parseJson<Json>(std::string_view(R"({"sk":"secret text,)"));
        FAIL();
    } catch (const Json::parse_error& e) {
        EXPECT_EQ(std::string(e.what()).find("secret"), std::string::npos) << e.what();
    }
}

TEST(JsonReader, RefusesNestingBeyondItsLimitBeforeBuildingIt) {
    EXPECT_NO_THROW((void)parseJson<Json>(std::string_view(nested(kMaxJsonDepth))));
    EXPECT_NO_THROW((void)parseJson<Json>(std::string_view(nested(3)), 3));
    for (const std::string& text : {nested(kMaxJsonDepth + 1), nested(100000), R"({"a":)" + nested(kMaxJsonDepth) + "}",
                                    std::string(100000, '[')}) {
        try {
            (void)parseJson<Json>(std::string_view(text));
            ADD_FAILURE() << text.size();
        } catch (const MalformedRecordError& e) {
            EXPECT_STREQ(e.what(), "JSON nests deeper than 16 levels");
        }
    }
    EXPECT_FALSE(nestsDeeperThan(Json::parse(nested(kMaxJsonDepth)), kMaxJsonDepth));
    EXPECT_TRUE(nestsDeeperThan(Json::parse(nested(100000)), kMaxJsonDepth));
    EXPECT_THROW(copyJson<SecureJson>(Json::parse(nested(100000))), MalformedRecordError);
}

// A small text cannot grow into a huge tree: a list of more values than the cap is refused
// while it is read.
TEST(JsonReader, RefusesMoreValuesThanItsLimit) {
    std::string many = "[";
    for (std::size_t i = 0; i < json::kMaxValues; ++i) many += "0,";
    many += "0]";  // the list itself and one value too many
    try {
        (void)parseJson<nlohmann::json>(std::string_view(many));
        FAIL();
    } catch (const MalformedRecordError& e) {
        EXPECT_STREQ(e.what(), "JSON holds too many values");
    }
}

}  // namespace
}  // namespace ostrel::crypto
