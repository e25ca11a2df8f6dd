// The media players as a screen reader meets them: each control named in words, no icon
// read out as a private character of the icon font.
#include <QAccessible>
#include <QComboBox>
#include <QLabel>

#include <gtest/gtest.h>

#include "application/features/media/audio_player_bar.h"
#include "application/features/media/media_player_view.h"
#include "tests/application/features/media/media_widget_fixture.h"
#include "tests/support/qt/private_glyph.h"

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using test::WidgetDriver;

class MediaAccessibleNamesTest : public ::testing::Test, protected test::MediaWidgetFixture {};

TEST_F(MediaAccessibleNamesTest, TheVoiceNoteSpeedBoxIsNamed) {
    const MediaAttachment note = attach(Bytes{1, 2, 3, 4}, "audio/mp4");
    AudioPlayerBar bar(attacher, note);
    auto* speeds = bar.findChild<QComboBox*>(QStringLiteral("speedMenu"));
    ASSERT_NE(speeds, nullptr);
    QAccessibleInterface* box = QAccessible::queryAccessibleInterface(speeds);
    // Windows reads a combo's own name; AT-SPI reads its value there and names it by the
    // label it is the buddy of.
    EXPECT_EQ(speeds->accessibleName(), QStringLiteral("Playback speed"));
    const auto labels = box->relations(QAccessible::Label);
    ASSERT_EQ(labels.size(), 1);
    EXPECT_EQ(labels.front().first->text(QAccessible::Name), QStringLiteral("Playback speed"));
    WidgetDriver::waitUntil([&] { return bar.player() || bar.error(); }, 15s);
}

// The audio player's picture and the failure notice's icon, which this player shows for
// a source that cannot be played.
TEST_F(MediaAccessibleNamesTest, ThePlayersIconsAreReadInWords) {
    MediaPlayerView player(QStringLiteral("http://127.0.0.1:9/none"), true);
    WidgetDriver::waitUntil([&] { return player.findChild<QWidget*>(QStringLiteral("playFailed")) != nullptr; }, 15s);
    QStringList names;
    for (QLabel* label : player.findChildren<QLabel*>()) {
        const QString name = QAccessible::queryAccessibleInterface(label)->text(QAccessible::Name);
        names << name;
        EXPECT_FALSE(test::hasPrivateGlyph(name)) << label->objectName().toStdString();
    }
    EXPECT_TRUE(names.contains(QStringLiteral("Audio"))) << names.join(", ").toStdString();
}

}  // namespace
}  // namespace ostrel
