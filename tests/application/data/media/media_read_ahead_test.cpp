#include "application/data/media/media_read_ahead.h"

#include <QThreadPool>

#include <array>
#include <filesystem>
#include <iterator>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "application/core/async/worker_pool.h"
#include "application/data/media/media_file_reader.h"
#include "crypto/primitives/crypto_errors.h"
#include "tests/application/data/media/media_fixture.h"
#include "tests/support/qt/wait_until.h"

namespace ostrel {
namespace {

constexpr const char* kId = "0123456789abcdef0123456789abcdef";
constexpr std::size_t kChunk = 65536;

class MediaReadAheadTest : public test::MediaFixture, public ::testing::Test {
public:
    // Stores `chunks` chunks and a short last one; optionally damages chunk `damaged`.
    std::shared_ptr<MediaFileReader> stored(std::size_t chunks, std::optional<std::size_t> damaged = std::nullopt) {
        text = pattern(chunks * kChunk + 100);
        crypto::SecureBytes nodeKey = newKey();
        const StoredMedia media = files.store(kId, "video/mp4", nodeKey, text);
        if (damaged) {
            const auto at = static_cast<std::streamoff>(9 + *damaged * (4 + kChunk + 40) + 4 + 30);
            std::fstream file(files.pathOf(media.fileName), std::ios::in | std::ios::out | std::ios::binary);
            file.seekg(at);
            const char was = static_cast<char>(file.get());
            file.seekp(at);
            file.put(static_cast<char>(was ^ 0x55));
        }
        return std::make_shared<MediaFileReader>(backend, files.pathOf(media.fileName), kId,
                                                 files.unwrapKey(media, nodeKey));
    }

    // Takes every chunk in [first, end) as the stream server does, spinning while a worker
    // has the next one; returns the plaintext taken.
    static Bytes takeAll(MediaReadAhead& ahead, std::size_t first, std::size_t end) {
        Bytes out;
        for (std::size_t i = first; i < end;) {
            const std::optional<ByteView> next = ahead.front();
            if (!next) continue;
            out.insert(out.end(), next->begin(), next->end());
            ahead.pop();
            ++i;
        }
        return out;
    }

    Bytes text;
};

struct Shape {
    std::size_t workers, depth;
};

// Whatever the number of workers and the ring's depth (none at all: the taker opens every
// chunk; a ring of one: workers and taker in lock-step), the chunks come out in order.
TEST_F(MediaReadAheadTest, ChunksComeInOrderWhateverTheShape) {
    const std::shared_ptr<MediaFileReader> reader = stored(40);
    for (const Shape shape : {Shape{0, 4}, Shape{1, 1}, Shape{2, 16}, Shape{4, 3}}) {
        SCOPED_TRACE(std::to_string(shape.workers) + " workers, depth " + std::to_string(shape.depth));
        MediaReadAhead ahead(reader, 3, 41, shape.workers, shape.depth, [] {});
        const Bytes taken = takeAll(ahead, 3, 41);
        EXPECT_TRUE(std::equal(taken.begin(), taken.end(), text.begin() + 3 * kChunk, text.end()));
        EXPECT_EQ(taken.size(), text.size() - 3 * kChunk);
        ahead.stop();
        EXPECT_EQ(ahead.opened(), 38u);
    }
}

// A damaged chunk is reported in its turn, after every chunk before it has been taken,
// even though workers have opened past it.
TEST_F(MediaReadAheadTest, ADamagedChunkFailsInItsTurn) {
    MediaReadAhead ahead(stored(30, 12), 0, 31, 3, 8, [] {});
    const Bytes before = takeAll(ahead, 0, 12);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), text.begin()));
    std::optional<ByteView> next;
    EXPECT_THROW(
        do { next = ahead.front(); } while (!next), crypto::DecryptionFailure);
}

// What the workers have opened past the front is handed over in order, as far as the
// ring reaches and no further than what is open.
TEST_F(MediaReadAheadTest, ChunksOpenAfterTheFrontComeInOrder) {
    MediaReadAhead ahead(stored(20), 2, 21, 2, 6, [] {});
    std::optional<ByteView> front;
    while (!(front = ahead.front())) {
    }
    std::array<ByteView, 8> after;
    // The workers fill the ring: it holds six, the front one of them.
    ASSERT_TRUE(test::runLoopUntil([&] { return ahead.openAfterFront(after) == 5u; }));
    for (std::size_t i = 0; i < 5; ++i) {
        const auto start = text.begin() + static_cast<std::ptrdiff_t>((3 + i) * kChunk);
        EXPECT_TRUE(std::equal(after[i].begin(), after[i].end(), start, start + kChunk)) << i;
    }
    EXPECT_EQ(ahead.openAfterFront(std::span(after).first(2)), 2u);
    ahead.pop();
    ASSERT_TRUE(ahead.front());
    EXPECT_EQ(ahead.front()->data(), after[0].data());  // the same buffer, not a copy
}

// Workers never open more than the ring holds ahead of the taker (memory stays at the
// ring whatever the body's length), and stop when told.
TEST_F(MediaReadAheadTest, WorkersStayWithinTheRing) {
    MediaReadAhead ahead(stored(64), 0, 65, 3, 5, [] {});
    ASSERT_EQ(takeAll(ahead, 0, 3).size(), 3 * kChunk);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // time to open all 65 many times over
    ahead.stop();
    // Three taken and at most five ahead of them (fewer when the workers sleep until half
    // the ring is free).
    EXPECT_LE(ahead.opened(), 8u);
}

// The chunks open in jobs on the vault's worker pool, not on threads of the read-ahead's
// own, and a full ring keeps none of the pool's workers waiting.
TEST_F(MediaReadAheadTest, ItsWorkRunsOnTheVaultsPoolAndAFullRingHoldsNoWorker) {
    const auto threads = [] {
        const std::filesystem::directory_iterator tasks("/proc/self/task");
        return std::distance(std::filesystem::begin(tasks), std::filesystem::end(tasks));
    };
    // Every worker the pool may have is made first.
    runOnEveryWorker({vaultPool()}, [] {});
    const auto before = threads();
    MediaReadAhead ahead(stored(20), 0, 21, 3, 5, [] {});
    ASSERT_EQ(takeAll(ahead, 0, 3).size(), 3 * kChunk);
    // Its jobs end once the ring is full, and no thread of its own waits for room.
    EXPECT_TRUE(test::runLoopUntil([] { return vaultPool()->activeThreadCount() == 0; }));
    EXPECT_LE(threads(), before);  // (an idle worker of the pool may have ended meanwhile)
    const Bytes rest = takeAll(ahead, 3, 21);
    EXPECT_TRUE(std::equal(rest.begin(), rest.end(), text.begin() + 3 * kChunk, text.end()));
    ahead.stop();
    EXPECT_EQ(ahead.opened(), 21u);
}

}  // namespace
}  // namespace ostrel
