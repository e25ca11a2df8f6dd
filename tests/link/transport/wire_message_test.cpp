/*
 * Pins down the wire form of a message: the type, one line feed, then the body bytes untouched.
 * Decoding splits at the first line feed, so later ones belong to the body and survive the round
 * trip. A table then tries byte strings at the edge of what can be read as a type, with nullopt
 * where decoding must give nothing.
 */
#include <gtest/gtest.h>

#include "link/transport/wire_message.h"

namespace ostrel::link {
namespace {

TEST(WireMessageTest, EncodesTypeLineFeedAndRawBody) {
    EXPECT_EQ(toText(WireMessage{"accept", {}}.encode()), "accept\n");
    const WireMessage withLineFeeds{"frame", toBytes("a\nb\n\nc")};
    EXPECT_EQ(toText(withLineFeeds.encode()), "frame\na\nb\n\nc");
    EXPECT_EQ(WireMessage::decode(withLineFeeds.encode()), withLineFeeds);
    EXPECT_EQ(WireMessage::decode(toBytes("accept\n")), (WireMessage{"accept", {}}));
}

TEST(WireMessageTest, DecodeTable) {
    // The longest type the table accepts: 32 bytes put the line feed at index 32, and one byte
    // more is rejected.
    const std::string type32(32, 't');
    struct Case {
        const char* name;
        Bytes bytes;
        std::optional<std::string> type;
    };
    const Case cases[] = {
        {"type of 32 bytes", toBytes(type32 + "\nbody"), type32},
        {"line feed at index 33", toBytes(std::string(33, 't') + "\nbody"), std::nullopt},
        {"starts with a line feed", toBytes("\noffer"), std::nullopt},
        {"no line feed", toBytes("offer"), std::nullopt},
        {"empty", {}, std::nullopt},
        {"type not UTF-8", Bytes{0xff, 0xfe, 0x0a, 0x01}, std::nullopt},
        {"overlong UTF-8 type", Bytes{0xc0, 0xaf, 0x0a}, std::nullopt},
        {"multi-byte UTF-8 type", toBytes("\xc3\xa9t\xc3\xa9\n"), std::string("\xc3\xa9t\xc3\xa9")},
    };
    for (const Case& c : cases) {
        const auto decoded = WireMessage::decode(c.bytes);
        // Stops on a mismatch, so c.type holds a value whenever decoded does and can be
        // dereferenced below.
        ASSERT_EQ(decoded.has_value(), c.type.has_value()) << c.name;
        if (decoded) {
            EXPECT_EQ(decoded->type, *c.type) << c.name;
        }
    }
}

}  // namespace
}  // namespace ostrel::link
