/*
 * Checks how an encoded message is cut into packets and put together again. A packet is one kind
 * byte, 1 for whole, 2 for first, 3 for middle and 4 for last, followed by a chunk of the encoded
 * message. The cutter is tested by its packet sizes, the reassembler by handmade sequences, and
 * finally both against each other. The reassembler keeps its state between accept calls, so the
 * order of packets decides each result.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <stdexcept>

#include "link/ble/ble_framing.h"
#include "link/transport/channel_error.h"

namespace ostrel::link {
namespace {

// A message whose encoded form is exactly n bytes ("t", line feed, n - 2 body bytes).
WireMessage encodedOf(std::size_t n) {
    // Needs n of at least 2, since a smaller one would wrap around as unsigned. The factor 7 is
    // odd, so the byte pattern repeats only after 256 positions and lost or swapped chunks show
    // up.
    Bytes body(n - 2);
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return WireMessage{"t", body};
}

// Builds packets by hand, so the reassembler can also be fed sequences that the cutter does not
// produce.
Bytes packet(std::uint8_t kind, ByteView chunk) {
    Bytes out(chunk.size() + 1);
    out[0] = kind;
    std::copy(chunk.begin(), chunk.end(), out.begin() + 1);
    return out;
}

TEST(BleFramingTest, FragmentTable) {
    // One byte holds the kind and leaves no room for data, so no number of packets could carry the
    // message.
    EXPECT_THROW(BleFraming::fragment(encodedOf(5), 1), std::invalid_argument);
    EXPECT_THROW(BleFraming::fragment(encodedOf(5), 0), std::invalid_argument);
    struct Case {
        std::size_t encoded;
        int payloadSize;
        std::vector<std::pair<std::uint8_t, std::size_t>> packets;  // kind, packet size
    };
    // A payload size of 20 carries 19 message bytes. So 19 fit in a whole packet, 20 spill one
    // byte into a last packet of size 2, and 38 and 57 divide evenly and must not end in an empty
    // packet. At size 2 each packet carries a single byte.
    const Case cases[] = {
        {19, 20, {{1, 20}}},
        {20, 20, {{2, 20}, {4, 2}}},
        {57, 20, {{2, 20}, {3, 20}, {4, 20}}},
        {38, 20, {{2, 20}, {4, 20}}},
        {3, 2, {{2, 2}, {3, 2}, {4, 2}}},
    };
    for (const Case& c : cases) {
        const WireMessage message = encodedOf(c.encoded);
        const auto packets = BleFraming::fragment(message, c.payloadSize);
        ASSERT_EQ(packets.size(), c.packets.size()) << c.encoded;
        Bytes joined;
        for (std::size_t i = 0; i < packets.size(); ++i) {
            EXPECT_EQ(packets[i][0], c.packets[i].first) << c.encoded << " packet " << i;
            EXPECT_EQ(packets[i].size(), c.packets[i].second) << c.encoded << " packet " << i;
            joined.insert(joined.end(), packets[i].begin() + 1, packets[i].end());
        }
        EXPECT_EQ(joined, message.encode());
    }
}

TEST(BleFramingTest, RefusesWhatTheReceiverCannotReassemble) {
    // The limit counts the encoded form, type and line feed included: exactly at it the message
    // passes, and one byte more is refused.
    const WireMessage atLimit = encodedOf(BleFraming::kMaxMessageBytes);
    const auto packets = BleFraming::fragment(atLimit, 185);
    BleReassembler receiver;
    std::optional<WireMessage> got;
    // Each packet overwrites got, so the message is still there at the end only if the final
    // packet completed it.
    for (const Bytes& p : packets) got = receiver.accept(p);
    EXPECT_EQ(got, atLimit);

    try {
        BleFraming::fragment(encodedOf(BleFraming::kMaxMessageBytes + 1), 185);
        FAIL() << "an oversize message was cut";
    } catch (const ChannelError& error) {
        EXPECT_STREQ(error.what(), "message exceeds the maximum size");
    }
}

TEST(BleReassemblerTest, StateTable) {
    const Bytes hello = WireMessage{"hi", toBytes("there")}.encode();  // "hi\nthere"
    const ByteView h(hello);
    const Bytes whole = packet(1, h);
    // The eight bytes split into "hi\n", "the" and "re".
    const Bytes first = packet(2, h.first(3));
    const Bytes middle = packet(3, h.subspan(3, 3));
    const Bytes last = packet(4, h.subspan(6));
    const WireMessage expected{"hi", toBytes("there")};
    struct Case {
        const char* name;
        std::vector<Bytes> packets;
        std::vector<bool> yields;  // per packet
        bool collectingAfter;
    };
    // A whole packet is delivered even during a collection but ends it, so the middle and last
    // after it find nothing to join. A repeated first must discard the "zz", or the result would
    // differ from expected. An empty first chunk still opens a collection, so an empty buffer does
    // not mean idle. Text without a line feed yields nothing instead of throwing.
    const Case cases[] = {
        {"whole", {whole}, {true}, false},
        {"first, middle, last", {first, middle, last}, {false, false, true}, false},
        {"whole inside a collection drops the partial", {first, whole, middle, last}, {false, true, false, false}, false},
        {"last alone", {last}, {false}, false},
        {"middle alone stays idle", {middle}, {false}, false},
        {"second first restarts", {first, packet(3, toBytes("zz")), first, middle, last}, {false, false, false, false, true}, false},
        {"empty packet changes nothing", {first, Bytes{}, middle, last}, {false, false, false, true}, false},
        {"unknown kind drops the partial", {first, packet(9, toBytes("x")), middle, last}, {false, false, false, false}, false},
        {"undecodable whole", {packet(1, toBytes("no line feed"))}, {false}, false},
        {"collection under way", {first, middle}, {false, false}, true},
        {"empty first chunk", {packet(2, {}), packet(4, h)}, {false, true}, false},
    };
    for (const Case& c : cases) {
        BleReassembler r;
        for (std::size_t i = 0; i < c.packets.size(); ++i) {
            const auto got = r.accept(c.packets[i]);
            EXPECT_EQ(got.has_value(), c.yields[i]) << c.name << " packet " << i;
            if (got) {
                EXPECT_EQ(*got, expected) << c.name;
            }
        }
        EXPECT_EQ(r.inProgress(), c.collectingAfter) << c.name;
    }
}

TEST(BleReassemblerTest, MiddleBytesPastTheLimitDropTheMessage) {
    BleReassembler r;
    const Bytes big(64 * 1024, 'x');
    r.accept(packet(2, toBytes("t\n")));
    std::size_t buffered = 2;
    // Adds 64 KiB chunks while they fit; the rest chunk then fills the buffer to the exact limit.
    while (buffered + big.size() <= BleReassembler::kLimit) {
        r.accept(packet(3, big));
        buffered += big.size();
    }
    // Exactly at the limit nothing is lost yet; the last chunk may take it past.
    const Bytes rest(BleReassembler::kLimit - buffered, 'y');
    r.accept(packet(3, rest));
    EXPECT_EQ(r.bufferedBytes(), BleReassembler::kLimit);
    auto delivered = r.accept(packet(4, toBytes("zz")));
    ASSERT_TRUE(delivered);
    // The two bytes of "t\n" are not body and "zz" adds two, so the body length equals the limit
    // again.
    EXPECT_EQ(delivered->body.size(), BleReassembler::kLimit);

    r.accept(packet(2, toBytes("t\n")));
    // The loop ends only after a chunk has taken the sum past the limit. That chunk must discard
    // the buffer and the collection, which leaves the last packet nothing to finish.
    for (buffered = 2; buffered <= BleReassembler::kLimit; buffered += big.size()) r.accept(packet(3, big));
    EXPECT_FALSE(r.inProgress());
    EXPECT_EQ(r.bufferedBytes(), 0u);
    EXPECT_FALSE(r.accept(packet(4, toBytes("zz"))));
}

TEST(BleReassemblerTest, RoundTripsRandomSizes) {
    // The fixed seed makes a failing round repeatable.
    std::mt19937 random(20261215);
    // Shared by all rounds, so anything left over from one message would spoil the next.
    BleReassembler r;
    for (int round = 0; round < 300; ++round) {
        // 2 is the smallest size the cutter accepts.
        const int payloadSize = std::uniform_int_distribution<int>(2, 200)(random);
        const std::size_t bodySize = std::uniform_int_distribution<std::size_t>(0, 3000)(random);
        WireMessage message{"m" + std::to_string(round), Bytes(bodySize)};
        for (auto& b : message.body) b = static_cast<std::uint8_t>(random());
        std::optional<WireMessage> got;
        int yields = 0;
        for (const Bytes& p : BleFraming::fragment(message, payloadSize)) {
            ASSERT_LE(p.size(), static_cast<std::size_t>(payloadSize));
            // The assignment is intended. With exactly one yield and got still set after the loop,
            // the message must have come from the last packet.
            if ((got = r.accept(p))) ++yields;
        }
        ASSERT_EQ(yields, 1) << round;
        ASSERT_EQ(got, message) << round;
    }
}

}  // namespace
}  // namespace ostrel::link
