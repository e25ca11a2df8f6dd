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
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return bar->player() || bar->error(); }, 15s));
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
