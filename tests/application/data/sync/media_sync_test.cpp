/*
 * Media exchanges are tested in two ways: between two whole devices, and against a peer whose
 * messages the test writes by hand. MediaDevice builds exchanges that log what they send and queue
 * it on the Qt event loop, so a message reaches the other side only while the test runs that loop.
 * Pair joins two devices and waits for both to finish, while HandPeerTest drops the device's
 * messages and feeds handle() directly. The checks then read the message log, the progress
 * reports, the stored files and the pending records.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "application/data/database/vault_dao.h"
#include "application/data/media/encrypted_file_store.h"
#include "application/data/media/media_repository.h"
#include "application/data/sync/media_inventory.h"
#include "application/data/sync/media_sync.h"
#include "crypto/primitives/default_crypto_backend.h"
#include "tests/support/qt/run_task.h"
#include "tests/support/temp_dir.h"
#include "tests/support/qt/wait_until.h"

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;

crypto::DefaultCryptoBackend& backend() {
    static crypto::DefaultCryptoBackend instance;
    return instance;
}

// Without i / 251 the bytes would repeat every 256, and as 32,768 is a multiple of 256, two full
// frames would be identical and a swap would go unseen. With seed 1, byte 0 is 1 and byte 32,768
// is 131.
Bytes patterned(std::size_t size, std::uint8_t seed) {
    Bytes out(size);
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(seed + i * 7 + i / 251);
    return out;
}

// The send callback has to return a task. This one is done at once, since delivery was already
// queued.
QCoro::Task<void> nothing() { co_return; }

// One device's media: its database (nodes for the rows to hang on), file store and
// repository, and one exchange at a time whose sent messages are logged.
struct MediaDevice {
    // Members are built in this order and destroyed in reverse: the database and the files live
    // inside dir, and the repository is built on both, so dir comes first and media after db and
    // files.
    TempDir dir;
    std::unique_ptr<OstrelDatabase> db = OstrelDatabase::open(dir.path());
    EncryptedFileStore files{dir.path() / "media", backend()};
    MediaRepository media{*db, files, backend()};
    // Both logs keep growing over all exchanges of the device, so a test that looks at a single
    // exchange clears sent first.
    std::vector<link::WireMessage> sent;
    std::vector<MediaSyncProgress> reports;

    void node(const std::string& id) { VaultDao(*db).writeNode(crypto::NodeRecord{id, {1}}); }

    // Stores the given bytes as ciphertext just as they are, with filler for the key, so the other
    // side's copy can be compared byte for byte. The file is written before its row, so the row
    // never names a file that is not there yet.
    MediaAttachment attach(const std::string& id, const std::string& nodeId, const Bytes& ciphertext) {
        node(nodeId);
        MediaAttachment row{.id = id, .nodeId = nodeId, .fieldId = "f", .mime = "image/png",
                            .byteLength = static_cast<std::int64_t>(ciphertext.size()),
                            .fileName = files.fileNameFor(), .wrappedKey = Bytes(72, 3)};
        files.appendCiphertext(row.fileName, ciphertext);
        media.importSyncedMedia(row);
        return row;
    }

    // Empty when no row has the id, which makes a comparison with a real file fail.
    Bytes stored(const std::string& id) {
        for (const MediaAttachment& row : media.all()) {
            if (row.id == id) return files.readCiphertext(row.fileName);
        }
        return {};
    }

    // An exchange whose messages go to `deliver` (queued, in order) and are logged.
    std::unique_ptr<MediaSync> exchange(std::function<void(const link::WireMessage&)> deliver,
                                        std::chrono::milliseconds idle = 5s) {
        // The message is logged at once but delivered later. A direct call would run the peer's
        // handle() inside this side's send, and its answer inside that. The callbacks hold this
        // device's address, so the device has to outlive the exchange.
        auto send = [this, deliver](link::WireMessage message) {
            sent.push_back(message);
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [deliver, message] { deliver(message); }, Qt::QueuedConnection);
            return nothing();
        };
        return std::make_unique<MediaSync>(
            media, [this](const MediaSyncProgress& p) { reports.push_back(p); }, send, files, idle);
    }

    // Body sizes of the frames alone, in the order sent, which show where a file was cut and where
    // a resumed one began.
    std::vector<std::size_t> frameSizes() const {
        std::vector<std::size_t> out;
        for (const link::WireMessage& m : sent) {
            if (m.type == MediaSync::kFrame) out.push_back(m.body.size());
        }
        return out;
    }
    std::vector<std::string> types() const {
        std::vector<std::string> out;
        for (const link::WireMessage& m : sent) out.push_back(m.type);
        return out;
    }
};

// ASSERT_TRUE returns from the function it stands in, so it cannot be used in Pair's constructor
// and needs this void helper. After a timeout the test is marked failed, but the caller carries
// on.
void waitFor(const std::function<bool()>& done) { ASSERT_TRUE(runLoopUntil(done)); }

// Two exchanges joined by an in-memory pipe, both started.
struct Pair {
    std::unique_ptr<MediaSync> a, b;
    Pair(MediaDevice& left, MediaDevice& right) {
        // The callback holds the Pair's address and looks b up on delivery, since b does not exist
        // yet when a is built. A Pair must therefore stay where it was made.
        a = left.exchange([this](const link::WireMessage& m) { if (b) b->handle(m); });
        b = right.exchange([this](const link::WireMessage& m) { if (a) a->handle(m); });
        a->start();
        b->start();
        waitFor([this] { return a->finished() && b->finished(); });
    }
};

TEST(MediaSyncTest, AFileTravelsInFramesAndEqualSidesSwapOnlyInventories) {
    MediaDevice left, right;
    const Bytes file = patterned(70'000, 1);
    left.attach("m1", "n1", file);
    // The file needs its node on this side too; an entry whose node is missing is not requested.
    right.node("n1");
    {
        Pair pair(left, right);
        // 70,000 bytes make two full frames of 32,768 and a rest of 4,464. The left side wants
        // nothing itself, so its kWantsDone goes out before the frames it serves.
        EXPECT_EQ(left.frameSizes(), (std::vector<std::size_t>{32'768, 32'768, 4'464}));
        EXPECT_EQ(left.types(), (std::vector<std::string>{MediaSync::kInventory, MediaSync::kWantsDone, MediaSync::kFrame,
                                                          MediaSync::kFrame, MediaSync::kFrame, MediaSync::kEndOfBlob}));
        EXPECT_EQ(right.stored("m1"), file);
        EXPECT_EQ(right.media.all().front().wrappedKey, left.media.all().front().wrappedKey);
        // A finished file has a row and no pending record any more; a record left behind would
        // make it look like a transfer to resume.
        EXPECT_FALSE(right.media.pendingFileName("m1"));
        const MediaSyncProgress& sender = pair.a->progress();
        EXPECT_EQ(sender.bytesSent, 70'000);
        EXPECT_EQ(sender.bytesToSend, 70'000);
        EXPECT_EQ(pair.b->progress().bytesReceived, 70'000);
        EXPECT_EQ(pair.b->progress().fraction(), 1.0);
        EXPECT_FALSE(pair.b->progress().active());
    }
    // The logs still hold the first exchange. Both devices have m1 now, so neither side may send a
    // want, a frame or an end of blob.
    left.sent.clear();
    right.sent.clear();
    Pair again(left, right);
    const std::vector<std::string> only{MediaSync::kInventory, MediaSync::kWantsDone};
    EXPECT_EQ(left.types(), only);
    EXPECT_EQ(right.types(), only);
    EXPECT_EQ(again.a->progress().fraction(), 1.0);
    EXPECT_FALSE(again.a->progress().active());
}

TEST(MediaSyncTest, ACutTransferResumesFromTheBytesOnDisk) {
    MediaDevice left, right;
    const Bytes file = patterned(70'000, 9);
    left.attach("m1", "n1", file);
    right.node("n1");
    // An earlier exchange stopped after 40,000 bytes.
    const std::string partial = right.files.fileNameFor();
    // Resuming needs both halves: the bytes on disk and the record that ties their file name to
    // the media id.
    right.files.appendCiphertext(partial, ByteView(file).subspan(0, 40'000));
    right.media.recordPending("m1", partial);

    Pair pair(left, right);
    // Only the missing 70,000 - 40,000 = 30,000 bytes travel, and they fit in one frame.
    EXPECT_EQ(left.frameSizes(), (std::vector<std::size_t>{30'000}));
    EXPECT_EQ(right.stored("m1"), file);
    // The rest was appended to the partial file, which then became the row's file; no second copy
    // was begun.
    EXPECT_EQ(right.media.all().front().fileName, partial);
    // The part the peer held counts as sent, before any frame went.
    ASSERT_GE(left.reports.size(), 2u);
    EXPECT_EQ(pair.a->progress().bytesSent, 70'000);
    EXPECT_TRUE(std::any_of(left.reports.begin(), left.reports.end(),
                            [](const MediaSyncProgress& p) { return p.bytesSent == 40'000; }));
}

// A peer driven by hand, for what a well-behaved sender never does.
class HandPeerTest : public ::testing::Test {
protected:
    void SetUp() override {
        device.node("n1");
        // Long enough that a busy machine never ends an exchange by silence between two
        // messages of a test; the silence test sets its own.
        exchange = device.exchange([](const link::WireMessage&) {}, 5s);
        exchange->start();
    }
    // Hands the message straight to the exchange, then runs the event loop for a moment so that
    // queued work is done before the test looks at the result.
    void say(const std::string& type, Bytes body = {}) {
        exchange->handle(link::WireMessage{type, std::move(body)});
        pumpEvents(10ms);
    }
    void offer(const std::string& id, const std::string& node, std::int64_t length) {
        say(MediaSync::kInventory,
            media_inventory::encode({MediaAttachment{.id = id, .nodeId = node, .fieldId = "f", .mime = "audio/ogg",
                                                        .byteLength = length, .wrappedKey = Bytes(72, 5)}}));
    }
    // Declared before the exchange and so destroyed after it, because the exchange's callbacks
    // write to the device's logs.
    MediaDevice device;
    std::unique_ptr<MediaSync> exchange;
};

TEST_F(HandPeerTest, PartialFilesThatCannotMatchAreDeleted) {
    struct Case {
        const char* name;
        std::vector<std::size_t> frames;
        bool endOfBlob;
    };
    // The offer below announces 1,000 bytes, and the cases deliver 600, 0 and 1,200. The last
    // place matters: the checks after the loop look at the exchange that got too many.
    const Case cases[] = {
        {"fewer bytes than announced, then the end", {600}, true},
        {"no frame at all (the sender lost the file)", {}, true},
        {"more bytes than announced", {600, 600}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        device.sent.clear();
        // The exchange is new for each case but the device is not, so a record or row left by one
        // case would show up in the next.
        exchange = device.exchange([](const link::WireMessage&) {}, 5s);
        exchange->start();
        offer("m1", "n1", 1000);
        ASSERT_EQ(device.types().back(), MediaSync::kWant);
        // The name is taken now, because the record is gone by the time the file's length is
        // checked.
        const std::string partial = *device.media.pendingFileName("m1");
        for (std::size_t size : c.frames) say(MediaSync::kFrame, Bytes(size, 1));
        if (c.endOfBlob) say(MediaSync::kEndOfBlob, toBytes(R"({"id":"m1"})"));
        EXPECT_EQ(device.files.ciphertextLength(partial), 0);
        EXPECT_FALSE(device.media.pendingFileName("m1"));
        EXPECT_TRUE(device.media.all().empty());
    }
    // Too many bytes end the exchange there and then, and the end is reported.
    EXPECT_TRUE(exchange->finished());
    EXPECT_TRUE(device.reports.back().ended);
    EXPECT_FALSE(device.reports.back().active());
}

TEST_F(HandPeerTest, AnEntryWhoseNodeIsMissingIsNeverRequested) {
    offer("m1", "elsewhere", 1000);
    EXPECT_EQ(device.types(), (std::vector<std::string>{MediaSync::kInventory, MediaSync::kWantsDone}));
    // The device has already said that it wants nothing more; with the same word from the peer,
    // neither side has anything left to wait for.
    say(MediaSync::kWantsDone);
    EXPECT_TRUE(exchange->finished());
}

// Silence is treated differently from an early kEndOfBlob. Here 100 of 1,000 bytes have come and
// are kept with their pending record, while a sender that declares the end too soon gets the
// partial file deleted.
TEST_F(HandPeerTest, SilenceEndsTheExchangeAndReportsTheEnd) {
    exchange = device.exchange([](const link::WireMessage&) {}, 1s);
    exchange->start();
    offer("m1", "n1", 1000);
    say(MediaSync::kFrame, Bytes(100, 1));
    ASSERT_TRUE(device.reports.back().active());
    waitFor([&] { return exchange->finished(); });
    EXPECT_TRUE(device.reports.back().ended);
    EXPECT_FALSE(device.reports.back().active());
    // The partial file stays for the next exchange to resume.
    EXPECT_EQ(device.files.ciphertextLength(*device.media.pendingFileName("m1")), 100);
}

TEST_F(HandPeerTest, UnreadableInventoriesEndTheExchange) {
    // The bodies fail at different depths: broken JSON, an entry with nothing but an id, a "b"
    // given as text instead of a number, and a "k" with characters that base64 does not have.
    for (const char* body : {"{", "[{\"id\":\"m1\"}]", "[{\"id\":\"m1\",\"n\":\"n1\",\"f\":\"f\",\"m\":\"x\",\"b\":\"7\",\"k\":\"\"}]",
                             "[{\"id\":\"m1\",\"n\":\"n1\",\"f\":\"f\",\"m\":\"x\",\"b\":7,\"k\":\"!!\"}]"}) {
        SCOPED_TRACE(body);
        exchange = device.exchange([](const link::WireMessage&) {}, 5s);
        exchange->start();
        say(MediaSync::kInventory, toBytes(body));
        EXPECT_TRUE(exchange->finished());
    }
}

// The receiver runs two exchanges over one repository and one file store, and both senders offer
// the same id. A whole copy takes four frames (three full ones and 1,696 bytes), so the transfers
// can overlap, and frames of both mixed into one file would fail the comparison.
TEST(MediaSyncTest, TwoExchangesForOneFileLoseNothing) {
    MediaDevice receiver, first, second;
    const Bytes file = patterned(100'000, 4);
    first.attach("m1", "n1", file);
    second.attach("m1", "n1", file);
    receiver.node("n1");

    // Declared ahead of the callbacks, which capture them by reference. All four are filled before
    // the first start(), so each callback finds its target when a message is delivered.
    std::unique_ptr<MediaSync> r1, r2, s1, s2;
    r1 = receiver.exchange([&](const link::WireMessage& m) { s1->handle(m); });
    r2 = receiver.exchange([&](const link::WireMessage& m) { s2->handle(m); });
    s1 = first.exchange([&](const link::WireMessage& m) { r1->handle(m); });
    s2 = second.exchange([&](const link::WireMessage& m) { r2->handle(m); });
    for (MediaSync* e : {r1.get(), r2.get(), s1.get(), s2.get()}) e->start();
    waitFor([&] { return r1->finished() && r2->finished() && s1->finished() && s2->finished(); });
    ASSERT_EQ(receiver.media.all().size(), 1u);
    EXPECT_EQ(receiver.stored("m1"), file);
    EXPECT_FALSE(receiver.media.pendingFileName("m1"));
}

TEST(MediaSyncProgressTest, NothingToMoveIsComplete) {
    // Both totals are zero here, so a plain division would be zero by zero; the fraction has to be
    // 1.0 instead, or an idle exchange would never look complete.
    const MediaSyncProgress none;
    EXPECT_EQ(none.fraction(), 1.0);
    EXPECT_FALSE(none.active());
    // Each direction is halfway, 10 of 20 sent and 5 of 10 received, and so is the whole, 15 of
    // 30.
    const MediaSyncProgress half{.bytesSent = 10, .bytesToSend = 20, .bytesReceived = 5, .bytesToReceive = 10};
    EXPECT_DOUBLE_EQ(half.fraction(), 0.5);
    EXPECT_TRUE(half.active());
}

}  // namespace
}  // namespace ostrel::test
