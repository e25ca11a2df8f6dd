/*
 * Checks how a sealed envelope is cut into numbered frames and put together again. A frame travels
 * as index, total and chunk with colons between them, and the first frame accepted settles the
 * total for the rest. The receiver either collects the frames and opens the envelope at the end,
 * or is given the session beforehand and decrypts while they arrive. The second way gives up
 * replacing a frame and is held to a memory limit.
 */
#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>

#include "link/handshake_failure.h"
#include "link/pairing/share_envelope.h"
#include "link/share/transfer_receiver.h"
#include "link/share/transfer_sender.h"
#include "tests/link/fixed_backend.h"
#include "tests/link/link_test_support.h"

namespace ostrel::link {
namespace {

TEST(TransferSenderTest, CutsIntoFramesOfThirtyTwoKibibytes) {
    // The count is the size divided by 32768, rounded up, but at least one: 65546 bytes make two
    // full frames and one of 10. An empty input still yields one empty frame, so there is
    // something to announce the total.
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
    // Ten bytes make a single frame, so 0 is the only valid index and -1 and 1 are its nearest
    // neighbours.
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
    // The first two colons end the header, and later ones belong to the chunk.
    const TransferFrame frame{1, 3, toBytes("a:b:c")};
    EXPECT_EQ(toText(frame.encode()), "1:3:a:b:c");
    EXPECT_EQ(TransferFrame::parse(frame.encode()), frame);
    // An empty chunk is fine as long as the second colon is there; "1:3" without it is refused in
    // the table below.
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
    // Each case gets a fresh receiver, because the total learnt from one case would make the next
    // fail for another reason.
    for (const auto& c : cases) {
        TransferReceiver receiver;
        try {
            // Parsing rejects bodies whose header cannot be read, and accepting checks the numbers
            // against the transfer. The table covers both, and both must raise HandshakeFailure.
            for (const std::string& body : c.bodies) receiver.accept(TransferFrame::parse(toBytes(body)));
            ADD_FAILURE() << c.bodies.back();
        } catch (const HandshakeFailure& e) {
            EXPECT_STREQ(e.what(), c.failure) << c.bodies.back();
        }
    }
    TransferReceiver receiver;
    // A leading plus sign is allowed, and 4096 is the largest total, one below the refused 4097.
    // With chunks of at most 32768 bytes, a transfer cannot exceed 128 MiB.
    EXPECT_FALSE(receiver.accept(TransferFrame::parse(toBytes("+0:+4096:"))));
    EXPECT_EQ(receiver.progress(), (TransferProgress{1, 4096}));
}

TEST(TransferReceiverTest, OutOfOrderAndRepeatedFrames) {
    TransferReceiver receiver;
    // The total stays 0 until a frame has told it.
    EXPECT_EQ(receiver.progress(), (TransferProgress{0, 0}));
    EXPECT_FALSE(receiver.accept({2, 3, toBytes("c")}));
    EXPECT_EQ(receiver.progress(), (TransferProgress{1, 3}));
    EXPECT_FALSE(receiver.accept({0, 3, toBytes("a")}));
    EXPECT_FALSE(receiver.accept({0, 3, toBytes("A")}));  // replaces, count unchanged
    EXPECT_EQ(receiver.progress(), (TransferProgress{2, 3}));
    // accept() returns true once no index is missing, whatever order the frames came in.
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
    // Four chunks of 10, 1 and 29 bytes and the remainder, so none but the last ends where the
    // data ends and none is a full frame.
    const std::size_t cuts[] = {0, 10, 11, 40, sealed.size()};
    TransferReceiver joined;
    // The third chunk comes first, when the lengths of those before it are still unknown, so its
    // place can be settled just once they are there.
    for (std::int64_t i : {2, 0, 3, 1}) {
        const auto at = static_cast<std::ptrdiff_t>(cuts[i]);
        joined.accept({i, 4, Bytes(sealed.begin() + at, sealed.begin() + static_cast<std::ptrdiff_t>(cuts[i + 1]))});
    }
    EXPECT_EQ(test::runTask(joined.finish(backend, receiver)), payload);
}

// Told the session, the receiver decrypts frames as they come, whatever their order, and
// hands the payload on only once the tag and the signature hold.
TEST(TransferReceiverTest, FramesAreOpenedAsTheyArrive) {
    testing::FixedBackend backend;
    auto laptop = testing::makeIdentity(backend, "Laptop");
    auto phone = testing::makeIdentity(backend, "Phone");
    const auto [sender, receiver] = testing::pairedSessions(backend, laptop, phone);
    // These 98304 bytes become 131072 base64 characters, exactly four frames' worth. The rest of
    // the envelope spills into a fifth, short frame.
    Bytes payload(3 * TransferFrame::kFrameSize);
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i * 7);
    const TransferSender frames(test::runTask(ShareEnvelope::seal(backend, payload, *laptop, sender)));
    ASSERT_EQ(frames.totalFrames(), 5);
    // Works on a copy, so the sender's frames stay intact for the other cases.
    const auto flipped = [&](std::int64_t index, std::size_t at) {
        TransferFrame f = frames.frame(index);
        f.chunk[at] ^= 0x01;
        return f;
    };
    // Drops the very last byte of the envelope, which leaves the authentication tag incomplete.
    TransferFrame truncated = frames.frame(4);
    truncated.chunk.pop_back();
    struct Case {
        const char* name;
        std::vector<std::int64_t> order;
        std::optional<TransferFrame> replacement;  // stands in for the frame of its index
        const char* failure;                       // nullptr: the payload comes out
    };
    const std::vector<Case> cases = {
        {"in order", {0, 1, 2, 3, 4}, std::nullopt, nullptr},
        {"reversed", {4, 3, 2, 1, 0}, std::nullopt, nullptr},
        {"shuffled", {3, 0, 4, 2, 1}, std::nullopt, nullptr},
        {"flipped tag byte", {0, 1, 2, 3, 4}, flipped(4, frames.frame(4).chunk.size() - 1), "DecryptionFailure: authentication failed"},
        {"flipped byte in the last frame's text", {4, 0, 1, 2, 3}, flipped(4, 0), "DecryptionFailure: authentication failed"},
        {"flipped byte in the first frame's text", {0, 1, 2, 3, 4}, flipped(0, 30), "DecryptionFailure: authentication failed"},
        {"truncated last frame", {0, 1, 2, 3, 4}, truncated, "DecryptionFailure: authentication failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TransferReceiver joined;
        // The session has to be given before the first frame so that decryption can keep pace with
        // the arrivals.
        joined.openAsFramesArrive(backend, receiver);
        for (std::int64_t i : c.order) {
            joined.accept(c.replacement && c.replacement->index == i ? *c.replacement : frames.frame(i));
        }
        // The receiver is captured by name because it is a structured binding, which a plain [&]
        // did not cover before C++20.
        const std::string failure = testing::failureOf([&, &receiver = receiver] {
            const std::span<std::uint8_t> opened = joined.open(backend, receiver);
            EXPECT_TRUE(std::equal(opened.begin(), opened.end(), payload.begin(), payload.end()));
        });
        EXPECT_EQ(failure, c.failure ? c.failure : "");
        EXPECT_EQ(joined.progress(), (TransferProgress{0, 0}));  // spent either way
    }
    // A frame cannot be changed once it has been decrypted.
    TransferReceiver joined;
    joined.openAsFramesArrive(backend, receiver);
    // Without a session a repeated frame replaces the earlier one. Here even an identical repeat
    // is an error, as the first copy has already gone through decryption.
    joined.accept(frames.frame(0));
    EXPECT_EQ(testing::failureOf([&] { joined.accept(frames.frame(0)); }),
              "HandshakeFailure: frame repeated after it was read");
}

// A receiver holds one buffer the size of the payload, plus a constant, from the first
// frame through the reading of the payload: never one the size of the whole envelope,
// which is a third larger, nor a second copy.
TEST(TransferReceiverTest, HoldsThePayloadOnceWhileFramesArriveAndWhileItIsRead) {
    if (testing::kSanitizedBuild) GTEST_SKIP() << "the sanitizer's allocator is not the one measured";
    testing::FixedBackend backend;
    auto laptop = testing::makeIdentity(backend, "Laptop");
    auto phone = testing::makeIdentity(backend, "Phone");
    const auto [sender, receiver] = testing::pairedSessions(backend, laptop, phone);
    // For 6 MiB of payload the base64 text takes 8 MiB, so a receiver that kept the envelope whole
    // would exceed the limit below by well over a mebibyte.
    constexpr std::size_t kPayload = 6 << 20;
    Bytes payload(kPayload);
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i * 131 + 7);
    const TransferSender frames(test::runTask(ShareEnvelope::seal(backend, payload, *laptop, sender)));
    // Adds the blocks taken from the heap to those mapped separately. Large buffers usually fall
    // in the second group, so the first number alone would miss them.
    const auto inUse = [] {
        const struct mallinfo2 info = mallinfo2();
        return info.uordblks + info.hblkhd;
    };
    std::vector<Bytes> bodies;
    // The encoded frames are made before the first measurement, so their memory is not charged to
    // the receiver.
    for (std::int64_t i = 0; i < frames.totalFrames(); ++i) bodies.push_back(frames.frameBody(i));
    const std::size_t before = inUse();
    // Starting at the first measurement keeps the unsigned difference at the end from wrapping
    // below zero.
    std::size_t peak = before;
    {
        TransferReceiver joined;
        joined.openAsFramesArrive(backend, receiver);
        for (const Bytes& body : bodies) {
            // The view points into body instead of copying the chunk, so parsing adds no buffer of
            // its own to the measurement.
            const TransferFrame::View frame = TransferFrame::parseView(body);
            joined.accept(frame.index, frame.total, frame.chunk);
            peak = std::max(peak, inUse());
        }
        bool same = false;
        // The callback runs while the opened payload is in memory, which makes it the place to
        // measure that stage. It stores its verdict in a flag that is checked after the call.
        joined.open(backend, receiver, [&](ByteView opened) {
            peak = std::max(peak, inUse());
            same = std::equal(opened.begin(), opened.end(), payload.begin(), payload.end());
        });
        EXPECT_TRUE(same);
    }
    EXPECT_LE(peak - before, kPayload + (256u << 10)) << "for a payload of " << kPayload << " bytes";
}

}  // namespace
}  // namespace ostrel::link
