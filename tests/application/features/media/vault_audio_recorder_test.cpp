/*
 * Drives a VaultAudioRecorder over a fake platform recorder and a clock the tests turn by hand,
 * from start through pause to review, discard or cancel. Tests set flags on the fake before a call
 * and read back from it what the recorder asked for, while runTask carries each task to its end
 * before the next check. A hard link taken while a recording still exists shows afterwards whether
 * the given-up file was zeroed before its name was removed.
 */
#include "application/features/media/vault_audio_recorder.h"

#include <QSignalSpy>

#include <fstream>

#include <gtest/gtest.h>

#include "tests/application/features/media/fake_platform_recorder.h"
#include "tests/support/qt/run_task.h"
#include "tests/support/temp_dir.h"

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using test::FakePlatform;
using test::runTask;

class VaultAudioRecorderTest : public ::testing::Test {
protected:
    void SetUp() override { test::ensureQtApplication(); }

    std::filesystem::path folder() const { return m_dir / "recordings"; }
    bool folderEmpty() const {
        // A folder that was never made counts as empty; is_empty would throw on a missing path.
        return !std::filesystem::exists(folder()) || std::filesystem::is_empty(folder());
    }
    // A second name for the recording: after the recorder has removed its own, this one
    // still shows what the file held at the end.
    std::filesystem::path keepSight(const std::filesystem::path& file) {
        const std::filesystem::path sight = m_dir / "sight";
        // The link must be made while the file still exists. Its name is fixed, so a second call
        // in the same test would throw.
        std::filesystem::create_hard_link(file, sight);
        return sight;
    }
    static std::string contents(const std::filesystem::path& file) {
        // Binary mode and stream-buffer iterators keep zeros and blanks, so a wiped file can be
        // compared byte for byte.
        std::ifstream in(file, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    test::TempDir m_dir;
    std::int64_t m_now = 1'700'000'000'123;
    FakePlatform* m_platform = new FakePlatform;
    // The recorder owns the fake, and m_platform only looks in. Its initializer uses the three
    // fields above, so it must stay declared after them.
    VaultAudioRecorder m_recorder{std::unique_ptr<PlatformAudioRecorder>(m_platform), folder(), [this] { return m_now; }};
};

TEST_F(VaultAudioRecorderTest, RecordsIntoAPrivateFileAndKeepsItForReview) {
    ASSERT_TRUE(runTask(m_recorder.start()));
    EXPECT_EQ(m_platform->path, folder() / "ostrel-recording-1700000000123.m4a");
    EXPECT_EQ(m_platform->started->bitRate, 96000);
    EXPECT_EQ(m_platform->started->sampleRate, 44100);
    EXPECT_EQ(m_platform->started->channels, 2);
    // Masked to the permission bits, the folder must be 0700: the owner may do everything, group
    // and others nothing.
    EXPECT_EQ(std::filesystem::status(folder()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    const std::filesystem::path first = m_platform->path;
    EXPECT_TRUE(runTask(m_recorder.start()));  // already under way: nothing new
    EXPECT_EQ(m_platform->path, first);

    QSignalSpy levels(&m_recorder, &VaultAudioRecorder::level);
    m_platform->listener(-22.5);
    ASSERT_EQ(levels.size(), 1);
    EXPECT_EQ(levels[0][0].toDouble(), 0.5);

    m_now += 5'000;
    runTask(m_recorder.pause());
    runTask(m_recorder.pause());
    EXPECT_EQ(m_platform->pauses, 1);
    EXPECT_TRUE(m_recorder.isPaused());
    m_now += 5'000;
    runTask(m_recorder.resume());
    EXPECT_FALSE(m_recorder.isPaused());
    m_now += 5'000;
    // The clock has moved 15 s since the start, but the 5 s between pause and resume do not count:
    // 5 + 5 = 10.
    EXPECT_EQ(m_recorder.elapsed(), 10s);

    const auto review = runTask(m_recorder.stopForReview());
    ASSERT_EQ(review, first);
    EXPECT_FALSE(m_platform->listener);
    EXPECT_EQ(m_recorder.elapsed(), 0us);
    const std::string recorded = "recorded audio";
    EXPECT_EQ(runTask(m_recorder.readReview()), Bytes(recorded.begin(), recorded.end()));
    const std::filesystem::path sight = keepSight(first);
    runTask(m_recorder.discardReview());
    EXPECT_EQ(runTask(m_recorder.readReview()), std::nullopt);
    EXPECT_TRUE(folderEmpty());
    // The wipe keeps the length: 14 bytes of audio become 14 zero bytes.
    EXPECT_EQ(contents(sight), std::string(recorded.size(), '\0'));
}

TEST_F(VaultAudioRecorderTest, RefusedOrFailingStartsLeaveNothing) {
    m_platform->permitted = false;
    EXPECT_FALSE(runTask(m_recorder.start()));
    m_platform->permitted = true;
    // A permission question that throws must come out of canRecord() as a plain false.
    m_platform->permissionThrows = true;
    EXPECT_FALSE(runTask(m_recorder.canRecord()));
    m_platform->permissionThrows = false;
    m_platform->startFails = true;
    EXPECT_FALSE(runTask(m_recorder.start()));
    EXPECT_FALSE(m_recorder.recording());
    EXPECT_TRUE(folderEmpty());
    EXPECT_EQ(runTask(m_recorder.stopForReview()), std::nullopt);
    EXPECT_EQ(m_recorder.elapsed(), 0us);
}

TEST_F(VaultAudioRecorderTest, CancelWhilePausedWipesAndNoFileMeansNoReview) {
    ASSERT_TRUE(runTask(m_recorder.start()));
    runTask(m_recorder.pause());
    const std::filesystem::path sight = keepSight(m_platform->path);
    runTask(m_recorder.cancel());
    EXPECT_FALSE(m_recorder.recording());
    EXPECT_EQ(m_recorder.elapsed(), 0us);
    EXPECT_FALSE(m_recorder.isPaused());
    EXPECT_TRUE(folderEmpty());
    EXPECT_EQ(contents(sight), std::string(14, '\0'));

    // One millisecond more gives the second recording a file name of its own, ending in 124
    // instead of 123.
    m_now += 1;
    ASSERT_TRUE(runTask(m_recorder.start()));
    m_platform->leavesNoFile = true;
    EXPECT_EQ(runTask(m_recorder.stopForReview()), std::nullopt);
    EXPECT_FALSE(m_recorder.reviewFile());
}

// Stopped before its pipeline wrote a sample, the platform leaves a file with a header and
// no sound: that is no recording, and it goes like any other given-up file.
TEST_F(VaultAudioRecorderTest, AFileWithNoSoundInItIsNoRecording) {
    ASSERT_TRUE(runTask(m_recorder.start()));
    // The file still holds bytes, so its size would not give it away; the length of sound written
    // turns it down.
    m_platform->soundWritten = 0ms;
    EXPECT_EQ(m_recorder.recorded(), 0ms);
    const std::filesystem::path sight = keepSight(m_platform->path);
    EXPECT_EQ(runTask(m_recorder.stopForReview()), std::nullopt);
    EXPECT_FALSE(m_recorder.reviewFile());
    EXPECT_EQ(runTask(m_recorder.readReview()), std::nullopt);
    EXPECT_TRUE(folderEmpty());
    EXPECT_EQ(contents(sight), std::string(14, '\0'));
}

}  // namespace
}  // namespace ostrel
