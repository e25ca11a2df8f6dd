#include <gtest/gtest.h>

#include "link/handshake_failure.h"
#include "link/share/transfer_receiver.h"
#include "link/share/transfer_sender.h"
#include "tests/link/fixed_backend.h"
#include "tests/link/link_test_support.h"

namespace ostrel::link {
namespace {

TEST(TransferSenderTest, CutsIntoFramesOfThirtyTwoKibibytes) {
    const struct {
        std::size_t sealed;
        std::int64_t frames;
        std::size_t lastChunk;
    } cases[] = {{32768, 1, 32768}, {32769, 2, 1}, {0, 1, 0}, {65536 + 10, 3, 10}};
    for (const auto& c : cases) {
        const TransferSender sender{Bytes(c.sealed, 0x61)};
        EXPECT_EQ(sender.totalFrames(), c.frames) << c.sealed;
        const auto frames = sender.frames();
        ASSERT_EQ(static_cast<std::int64_t>(frames.size()), c.frames);
        EXPECT_EQ(frames.back().chunk.size(), c.lastChunk);
        EXPECT_EQ(frames.back().index, c.frames - 1);
        EXPECT_EQ(frames.back().total, c.frames);
    }
    const TransferSender sender{Bytes(10, 0)};
    for (std::int64_t bad : {-1, 1}) {
        try {
            sender.frame(bad);
            ADD_FAILURE();
        } catch (const std::out_of_range& e) {
            EXPECT_STREQ(e.what(), "Index out of range");
        }
    }
}

TEST(TransferFrameTest, EncodesAndParsesHeaders) {
    const TransferFrame frame{1, 3, toBytes("a:b:c")};
    EXPECT_EQ(toText(frame.encode()), "1:3:a:b:c");
    EXPECT_EQ(TransferFrame::parse(frame.encode()), frame);
    EXPECT_EQ(TransferFrame::parse(toBytes("0:1:")).chunk, Bytes{});
}

// Every malformed or hostile frame body, and the failure it ends the transfer with.
TEST(TransferFrameTest, MalformedFrameTable) {
    const struct {
        std::vector<std::string> bodies;  // earlier frames first; the last one fails
        const char* failure;
    } cases[] = {
        {{"abc"}, "malformed frame header"},
        {{"1:3"}, "malformed frame header"},
        {{"x:3:"}, "malformed frame header"},
        {{"1:3x:"}, "malformed frame header"},
        {{":3:"}, "malformed frame header"},
        {{"1: 3:"}, "malformed frame header"},
        {{"99999999999999999999:3:"}, "malformed frame header"},
        {{"0:0:"}, "frame declares an impossible total"},
        {{"0:-2:"}, "frame declares an impossible total"},
        {{"0:4097:"}, "frame declares an impossible total"},
        {{"0:3:", "1:4:"}, "frame total changed mid-transfer"},
        {{"5:3:"}, "frame index out of range"},
        {{"3:3:"}, "frame index out of range"},
        {{"-1:3:"}, "frame index out of range"},
        {{"0:3:" + std::string(TransferFrame::kFrameSize + 1, 'z')}, "frame chunk is too large"},
    };
    for (const auto& c : cases) {
        TransferReceiver receiver;
        try {
            for (const std::string& body : c.bodies) receiver.accept(TransferFrame::parse(toBytes(body)));
            ADD_FAILURE() << c.bodies.back();
        } catch (const HandshakeFailure& e) {
            EXPECT_STREQ(e.what(), c.failure) << c.bodies.back();
        }
    }
    TransferReceiver receiver;
    EXPECT_FALSE(receiver.accept(TransferFrame::parse(toBytes("+0:+4096:"))));
    EXPECT_EQ(receiver.progress(), (TransferProgress{1, 4096}));
}

TEST(TransferReceiverTest, OutOfOrderAndRepeatedFrames) {
    TransferReceiver receiver;
    EXPECT_EQ(receiver.progress(), (TransferProgress{0, 0}));
    EXPECT_FALSE(receiver.accept({2, 3, toBytes("c")}));
    EXPECT_EQ(receiver.progress(), (TransferProgress{1, 3}));
    EXPECT_FALSE(receiver.accept({0, 3, toBytes("a")}));
    EXPECT_FALSE(receiver.accept({0, 3, toBytes("A")}));  // replaces, count unchanged
    EXPECT_EQ(receiver.progress(), (TransferProgress{2, 3}));
    EXPECT_TRUE(receiver.accept({1, 3, toBytes("b")}));
    EXPECT_EQ(receiver.progress(), (TransferProgress{3, 3}));
    EXPECT_TRUE(receiver.isComplete());
}

// Chunks land at their frame's place; a sender that filled its frames short (ours never
// does) still has them joined in order.
TEST(TransferReceiverTest, ShortChunksAreJoinedInOrder) {
    testing::FixedBackend backend;
    auto laptop = testing::makeIdentity(backend, "Laptop");
    auto phone = testing::makeIdentity(backend, "Phone");
    const auto [sender, receiver] = testing::pairedSessions(backend, laptop, phone);
    const Bytes payload = toBytes("a payload cut unevenly");
    const Bytes sealed = test::runTask(TransferSender::prepare(backend, payload, *laptop, sender)).sealed();
    const std::size_t cuts[] = {0, 10, 11, 40, sealed.size()};
    TransferReceiver joined;
    for (std::int64_t i : {2, 0, 3, 1}) {
        const auto at = static_cast<std::ptrdiff_t>(cuts[i]);
        joined.accept({i, 4, Bytes(sealed.begin() + at, sealed.begin() + static_cast<std::ptrdiff_t>(cuts[i + 1]))});
    }
    EXPECT_EQ(test::runTask(joined.finish(backend, receiver)), payload);
}

}  // namespace
}  // namespace ostrel::link
