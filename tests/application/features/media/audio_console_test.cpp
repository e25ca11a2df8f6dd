/*
 * Drives an AudioConsole through starting, stopping, keeping and discarding, with a
 * VaultAudioRecorder that writes files in a temporary folder through a fake platform. Tests set
 * the fake's fields before the call that reads them, then check the phase, the message and whether
 * a file is left. Kept recordings arrive in `handed` through the handler, whose answer comes from
 * `storeWorks`. Tasks are run to their end with runTask, and pump lets time pass between them so
 * that levels gather.
 */
#include "application/features/media/audio_console.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QLabel>

#include <algorithm>

#include <gtest/gtest.h>

#include "application/features/media/vault_audio_recorder.h"
#include "application/features/media/waveform.h"
#include "tests/application/features/media/fake_platform_recorder.h"
#include "application/core/async/detach.h"
#include "tests/support/qt/private_glyph.h"
#include "tests/support/qt/run_task.h"
#include "tests/support/qt/widget_driver.h"
#include "tests/support/temp_dir.h"

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using test::WidgetDriver;
using Phase = AudioConsole::Phase;

class AudioConsoleTest : public ::testing::Test {
protected:
    void SetUp() override { test::ensureQtApplication(); }

    std::filesystem::path folder() const { return m_dir / "recordings"; }
    // A missing folder counts as no files. It has to be tested first, because is_empty throws for
    // a path that does not exist.
    bool noFilesLeft() const { return !std::filesystem::exists(folder()) || std::filesystem::is_empty(folder()); }

    // The lambda is not a coroutine itself but returns the task of store(). The coroutine
    // therefore depends on the fixture and not on the lambda object, which may be gone while the
    // task is still waiting.
    AudioConsole::OnRecorded handler() {
        return [this](Bytes recording, Bytes waveform) -> QCoro::Task<bool> {
            return store(std::move(recording), std::move(waveform));
        };
    }
    // The parameters are taken by value so that they live in the coroutine's own frame for as long
    // as it runs.
    QCoro::Task<bool> store(Bytes recording, Bytes waveform) {
        handed.emplace_back(std::move(recording), std::move(waveform));
        // The file must still be there while the recording is being stored.
        filePresentWhileStoring = !noFilesLeft();
        const bool answer = storeWorks;
        co_return answer;
    }

    // Leaves the console in review with a file on disk. The 150 ms between start and stop give it
    // time to gather levels.
    std::unique_ptr<AudioConsole> recordedConsole() {
        auto console = std::make_unique<AudioConsole>(&m_recorder, handler());
        test::runTask(console->startRecording());
        WidgetDriver::pump(150ms);
        test::runTask(console->stopRecording());
        return console;
    }

    test::TempDir m_dir;
    // Owned by m_recorder, which wraps it in a unique_ptr; this raw pointer only lets tests steer
    // it. It and m_dir must stay declared above m_recorder, whose initializer uses both.
    test::FakePlatform* m_platform = new test::FakePlatform;
    VaultAudioRecorder m_recorder{std::unique_ptr<PlatformAudioRecorder>(m_platform), folder()};
    std::vector<std::pair<Bytes, Bytes>> handed;
    bool storeWorks = true;
    bool filePresentWhileStoring = false;
};

TEST_F(AudioConsoleTest, WhyARecordingCannotStartIsToldApart) {
    AudioConsole none(nullptr, handler());
    test::runTask(none.startRecording());
    EXPECT_EQ(none.message(), QString::fromUtf8(AudioConsole::kNoRecorder));

    struct Case {
        bool microphone;
        bool permitted;
        bool startFails;
        const char* message;
    };
    // A machine without an input is not a refused permission, whatever the platform's
    // permission check answers about it.
    for (const Case& c : {Case{false, false, false, AudioConsole::kNoMicrophone},
                          Case{false, true, true, AudioConsole::kNoMicrophone},
                          Case{true, false, false, AudioConsole::kRefused},
                          Case{true, true, true, AudioConsole::kCouldNotStart}}) {
        // The console is new for each case, so no message carries over, while the recorder and
        // platform are shared. In the second case permission is granted and the start would fail,
        // yet the missing microphone decides the message.
        m_platform->microphone = c.microphone;
        m_platform->permitted = c.permitted;
        m_platform->startFails = c.startFails;
        AudioConsole console(&m_recorder, handler());
        test::runTask(console.startRecording());
        EXPECT_EQ(console.message(), QString::fromUtf8(c.message)) << c.message;
        EXPECT_EQ(console.phase(), Phase::idle);
        EXPECT_FALSE(console.busy());
        EXPECT_TRUE(WidgetDriver::button(&console, QStringLiteral("Record"))->isEnabled());
        EXPECT_TRUE(noFilesLeft());
    }
}

// The status icon is a glyph of the icon font, a private character: a screen reader is
// told the state it shows instead, and follows it.
TEST_F(AudioConsoleTest, TheStatusIconIsReadAsTheStateItShows) {
    AudioConsole console(&m_recorder, handler());
    const auto iconName = [&] {
        QLabel* icon = nullptr;  // the one shown now; the last view's may await its deletion
        // The console is never shown here, so isVisible() would be false for its labels.
        // isVisibleTo asks whether a label would be visible once the console is.
        for (QLabel* label : console.findChildren<QLabel*>(QStringLiteral("consoleStatusIcon")))
            if (label->isVisibleTo(&console)) icon = label;
        // With no visible icon the name comes out empty, so the comparison fails instead of the
        // test crashing.
        QAccessibleInterface* reader = icon ? QAccessible::queryAccessibleInterface(icon) : nullptr;
        return reader ? reader->text(QAccessible::Name) : QString();
    };
    EXPECT_EQ(iconName(), QStringLiteral("Microphone"));
    test::runTask(console.startRecording());
    WidgetDriver::pump();
    EXPECT_EQ(iconName(), QStringLiteral("Recording"));
    test::runTask(console.stopRecording());
    WidgetDriver::pump();
    // In review the icon before "Review" is read as words too, and no shown label is read
    // as a private character of the icon font.
    ASSERT_EQ(console.phase(), Phase::review);
    // The check for private characters would also pass with no labels at all, so one expected name
    // has to turn up as well.
    bool voiceNote = false;
    for (QLabel* label : console.findChildren<QLabel*>()) {
        if (!label->isVisibleTo(&console)) continue;
        const QString name = QAccessible::queryAccessibleInterface(label)->text(QAccessible::Name);
        voiceNote = voiceNote || name == QStringLiteral("Voice note");
        EXPECT_FALSE(test::hasPrivateGlyph(name))
            << label->objectName().toStdString();
    }
    EXPECT_TRUE(voiceNote);
}

TEST_F(AudioConsoleTest, RecordsSamplesReviewsAndKeeps) {
    auto console = std::make_unique<AudioConsole>(&m_recorder, handler());
    test::runTask(console->startRecording());
    EXPECT_EQ(console->phase(), Phase::recording);
    // Plays the part of the platform's level callback. A reading of 0 is the top of the scale and
    // becomes the level 1.0.
    m_platform->listener(0);  // full scale
    WidgetDriver::pump(200ms);
    ASSERT_GE(console->levels().size(), 2u);
    EXPECT_EQ(console->levels().back(), 1.0);

    test::runTask(console->stopRecording());
    EXPECT_EQ(console->phase(), Phase::review);
    // The waveform is reduced from the levels gathered while recording, which are still there in
    // review.
    EXPECT_EQ(console->waveform(), downsampleLevels(console->levels()));

    test::runTask(console->keep());
    ASSERT_EQ(handed.size(), 1u);
    // The same text that the fake's start() writes, so the handler must receive the file's content
    // unchanged.
    const std::string recorded = "recorded audio";
    EXPECT_EQ(handed[0].first, Bytes(recorded.begin(), recorded.end()));
    EXPECT_EQ(handed[0].second, encodeWaveform(console->waveform()));
    EXPECT_TRUE(filePresentWhileStoring);
    EXPECT_TRUE(noFilesLeft());
}

// A failed save must not lose the recording: it stays for another try.
TEST_F(AudioConsoleTest, AFailedSaveKeepsTheRecordingForReview) {
    auto console = recordedConsole();
    // Read when the handler runs, so setting it after the recording still makes this save fail.
    storeWorks = false;
    test::runTask(console->keep());
    EXPECT_EQ(console->message(), QString::fromUtf8(AudioConsole::kNotSaved));
    EXPECT_FALSE(console->busy());
    EXPECT_EQ(console->phase(), Phase::review);
    EXPECT_FALSE(noFilesLeft());
    // The file goes with the console and not with the recorder, which lives on in the fixture.
    console.reset();
    EXPECT_TRUE(noFilesLeft());
}

// A recording stopped before any sound reached its file is reported, not offered for review.
TEST_F(AudioConsoleTest, ARecordingWithNoSoundSaysNothingWasRecorded) {
    AudioConsole console(&m_recorder, handler());
    test::runTask(console.startRecording());
    // The fake's file still holds bytes here. What makes the recording count as empty is the
    // reported sound length, which stop reads after this change.
    m_platform->soundWritten = 0ms;
    test::runTask(console.stopRecording());
    EXPECT_EQ(console.phase(), Phase::idle);
    EXPECT_EQ(console.message(), QString::fromUtf8(AudioConsole::kNothing));
    const QList<QLabel*> labels = WidgetDriver::all<QLabel>(&console);
    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [](QLabel* label) {
        return label->text() == QString::fromUtf8(AudioConsole::kNothing);
    }));
    EXPECT_TRUE(WidgetDriver::button(&console, QStringLiteral("Record"))->isEnabled());
    EXPECT_TRUE(noFilesLeft());
}

// Going away while the recording is being finished leaves nothing in the clear.
TEST_F(AudioConsoleTest, GoneWhileStoppingWipesTheRecording) {
    auto console = std::make_unique<AudioConsole>(&m_recorder, handler());
    test::runTask(console->startRecording());
    // Makes the platform's stop wait 50 ms, so the console is destroyed while stopRecording is
    // suspended in it. The 150 ms pump below outlasts that wait.
    m_platform->slowStop = true;
    // Started without waiting for the end; runTask would finish the stop before the console could
    // go away.
    detach(console.get(), console->stopRecording());
    console.reset();
    WidgetDriver::pump(150ms);
    // The recorder outlives the console, so it too must have let go of the file.
    EXPECT_FALSE(m_recorder.reviewFile());
    EXPECT_TRUE(noFilesLeft());
}

TEST_F(AudioConsoleTest, DiscardInEitherPhaseReturnsToIdleAndWipes) {
    auto console = std::make_unique<AudioConsole>(&m_recorder, handler());
    test::runTask(console->startRecording());
    WidgetDriver::pump(100ms);
    test::runTask(console->discard());
    EXPECT_EQ(console->phase(), Phase::idle);
    EXPECT_TRUE(console->levels().empty());
    EXPECT_EQ(console->findChild<QLabel*>(QStringLiteral("consoleClock"))->text(), QStringLiteral("00:00"));
    EXPECT_TRUE(noFilesLeft());

    // The new console records before the assignment destroys the old one, so both share m_recorder
    // for a while. The old one is already idle by then.
    console = recordedConsole();
    test::runTask(console->discard());
    EXPECT_EQ(console->phase(), Phase::idle);
    EXPECT_TRUE(noFilesLeft());
    // Neither discard reached the handler: only keeping a recording hands it over.
    EXPECT_TRUE(handed.empty());
}

}  // namespace
}  // namespace ostrel
