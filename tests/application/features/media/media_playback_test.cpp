// The player bar and the viewer play stored attachments through the real loopback stream
// server with the platform's media player, and give their URLs back when they go.

#include <QComboBox>
#include <QLabel>
#include <QMediaPlayer>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include "application/core/async/detach.h"
#include "application/features/media/audio_player_bar.h"
#include "application/features/media/media_player_view.h"
#include "application/features/media/media_viewer.h"
#include "application/features/media/waveform.h"
#include "application/features/media/waveform_strip.h"
#include "tests/application/data/media/http_client.h"
#include "tests/application/features/media/media_samples.h"
#include "tests/application/features/media/media_widget_fixture.h"
#include "tests/support/qt/run_process.h"

namespace ostrel {
namespace {

using test::runTask;
using test::WidgetDriver;
using namespace std::chrono_literals;

class MediaPlaybackTest : public ::testing::Test, protected test::MediaWidgetFixture {
protected:
    // Something else registered, so that the server stays up and answers 404 for a
    // revoked URL instead of closing.
    void keepServerUp() {
        const MediaAttachment other = attach(Bytes(10, 1), "video/mp4", "other");
        m_keeper = runTask(attacher->streamUrl(other));
    }

    std::optional<std::string> m_keeper;
};

TEST_F(MediaPlaybackTest, ThePlayerBarPlaysAVoiceNoteAndRevokesItsUrl) {
    ASSERT_FALSE(QStandardPaths::findExecutable("ffmpeg").isEmpty());
    keepServerUp();
    const Bytes note = test::voiceNote(dir.path());
    const MediaAttachment media = runTask(attacher->attachBytes(note, "f1", kNode, encodeWaveform({0.1, 0.5, 1.0})))
                                      ->attachment;
    auto bar = std::make_unique<AudioPlayerBar>(attacher, media);
    WidgetDriver::show(*bar, QSize(400, 80));
    EXPECT_EQ(bar->findChild<WaveformStrip*>()->bars().size(), 3u);
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return bar->player() || bar->error(); }, 30s));
    ASSERT_FALSE(bar->error()) << bar->error()->toStdString();
    const std::string url = *bar->streamUrl();

    bar->setSpeed(1.5);
    EXPECT_EQ(bar->findChild<QComboBox*>()->currentText(), QString::fromUtf8("1.5×"));
    bar->togglePlay();
    EXPECT_TRUE(WidgetDriver::waitUntil([&] { return bar->player()->position() > 0; }, 15s));
    EXPECT_EQ(bar->player()->playbackRate(), 1.5);

    bar.reset();
    EXPECT_EQ(test::httpFetch(url).status, 404);
}

// A voice note as recorders write it, its index (the MPEG-4 "moov" box) after the sound:
// while it plays, the bar's clock and strip move on, well before the note ends.
TEST_F(MediaPlaybackTest, ThePlayerBarShowsProgressWhileItPlays) {
    ASSERT_FALSE(QStandardPaths::findExecutable("ffmpeg").isEmpty());
    keepServerUp();
    const Bytes note = test::voiceNote(dir.path(), 8);
    const std::string boxes(note.begin(), note.end());
    ASSERT_LT(boxes.find("mdat"), boxes.find("moov")) << "the sample should keep its index at the end";
    const MediaAttachment media = runTask(attacher->attachBytes(note, "f1", kNode))->attachment;
    AudioPlayerBar bar(attacher, media);
    WidgetDriver::show(bar, QSize(400, 80));
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return bar.player() || bar.error(); }, 30s));
    ASSERT_FALSE(bar.error()) << bar.error()->toStdString();
    // Play is offered once the player knows the note: pressed, the sound starts at once.
    EXPECT_GT(bar.player()->duration(), 7000);

    auto* clock = bar.findChild<QLabel*>(QStringLiteral("playerClock"));
    auto* strip = bar.findChild<WaveformStrip*>();
    bar.togglePlay();
    const qint64 duration = bar.player()->duration();
    // What a person sees: the clock past 00:00 and part of the strip played, while the
    // note still plays with a good part of it to go.
    bool moving = false;
    ASSERT_TRUE(WidgetDriver::waitUntil(
        [&] {
            QMediaPlayer* player = bar.player();
            if (!player || player->mediaStatus() == QMediaPlayer::EndOfMedia) return true;
            moving = player->playbackState() == QMediaPlayer::PlayingState && clock->text() != "00:00" &&
                     strip->fraction() > 0 && player->position() < duration - 3000;
            return moving;
        },
        60s));
    EXPECT_TRUE(moving) << "clock " << clock->text().toStdString() << ", strip " << strip->fraction();
}

TEST_F(MediaPlaybackTest, ABarGoneWhileOpeningLeavesNoRegistration) {
    keepServerUp();
    const MediaAttachment media = runTask(attacher->attachBytes(Bytes(1000, 5), "f1", kNode))->attachment;
    const std::size_t before = server.registrationCount();
    {
        AudioPlayerBar bar(attacher, media);
        // Gone before the stream was handed back.
    }
    WidgetDriver::pump(200ms);
    EXPECT_EQ(server.registrationCount(), before);
}

TEST_F(MediaPlaybackTest, ALockedSecretCannotPlay) {
    const MediaAttachment media = runTask(attacher->attachBytes(Bytes(1000, 5), "f1", kNode))->attachment;
    setOpen(false);
    AudioPlayerBar bar(attacher, media);
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return bar.error().has_value(); }));
    EXPECT_EQ(*bar.error(), QString::fromUtf8(AudioPlayerBar::kLocked));
    EXPECT_EQ(bar.player(), nullptr);
    EXPECT_EQ(server.registrationCount(), 0u);
}

TEST_F(MediaPlaybackTest, TheViewerPlaysAudioAndGivesTheUrlBackWhenClosed) {
    ASSERT_FALSE(QStandardPaths::findExecutable("ffmpeg").isEmpty());
    keepServerUp();
    const MediaAttachment media = runTask(attacher->attachBytes(test::voiceNote(dir.path()), "f1", kNode))->attachment;
    auto* viewer = new MediaViewer(attacher, media, Bytes{});
    detach(root, navigator->push<std::string>(viewer));
    EXPECT_EQ(viewer->findChild<QLabel*>(QStringLiteral("viewerTitle"))->text().left(8), QString::fromUtf8("Audio · "));
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return viewer->player() != nullptr; }, 10s));
    MediaPlayerView* player = viewer->player();
    ASSERT_TRUE(WidgetDriver::waitUntil(
        [&] { return player->failed() || player->player()->playbackState() == QMediaPlayer::PlayingState; }, 15s));
    EXPECT_FALSE(player->failed()) << player->failure()->toStdString();
    const std::string url = *viewer->streamUrl();
    navigator->pop();
    WidgetDriver::pump(50ms);
    EXPECT_EQ(test::httpFetch(url).status, 404);
}

}  // namespace
}  // namespace ostrel
