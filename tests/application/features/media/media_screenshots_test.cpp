// The media widgets as a person sees them, in both themes: every text readable, and
// pictures saved when OSTREL_SCREENSHOTS names a folder.

#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "application/core/async/detach.h"
#include "application/features/media/audio_console.h"
#include "application/features/media/audio_player_bar.h"
#include "application/features/media/media_field.h"
#include "application/features/media/media_viewer.h"
#include "application/features/media/vault_audio_recorder.h"
#include "tests/application/features/media/fake_platform_recorder.h"
#include "tests/application/features/media/media_samples.h"
#include "tests/application/features/media/media_widget_fixture.h"
#include "application/theme/ostrel_theme.h"
#include "tests/support/qt/sight.h"

namespace ostrel::test {
namespace {

using domain::MediaKind;
using namespace std::chrono_literals;

const LookFor kPage{.backdrop = false};

// Each test fills the fixture's window, waits until the asynchronous parts have arrived, and then
// calls look(), which goes through both themes. Anything still loading at that moment would be
// missing from the pictures.
class MediaScreenshots : public ::testing::Test, protected MediaWidgetFixture {
protected:
    // A page of fields on the navigator's root, as the editor would show them.
    QVBoxLayout* page() {
        // Installs the layout on root. A widget holds only one layout, so call this at most once
        // in a test.
        auto* column = new QVBoxLayout(root);
        column->setContentsMargins(20, 20, 20, 20);
        column->setSpacing(16);
        return column;
    }
    MediaField* field(MediaKind kind, const std::string& fieldId, QWidget* parent,
                      MediaField::ConsoleFactory console = {}) {
        MediaField::Parts parts;
        parts.attacher = [this] { return shared(); };
        parts.console = std::move(console);
        // The empty callback means nobody hears the confirmed reports; these tests read the view
        // directly.
        return new MediaField(std::move(parts), kNode, fieldId, kind, {}, parent);
    }
    QCoro::Task<std::shared_ptr<MediaAttacher>> shared() { co_return std::shared_ptr<MediaAttacher>(attacher); }
    // Both themes, every text readable. The page's own lightness is not checked: a picture
    // or a white PDF page fills much of these screens whatever the theme.
    void look(const QString& name) {
        for (const bool dark : {true, false}) {
            OstrelTheme::apply(OstrelTheme::forAccent(QString(), dark));
            // Gives the widgets time to restyle and repaint before they are looked at. The light
            // theme comes last and stays in force when look() returns.
            WidgetDriver::pump(300ms);
            lookAt(*host, name + (dark ? QStringLiteral("-dark") : QStringLiteral("-light")), kPage);
        }
    }

    // Kept apart from the fixture's dir, which holds the sample note.
    TempDir recordings;
};

TEST_F(MediaScreenshots, FieldsInEachView) {
    // The third argument is the field id that the fields below are opened with. Nothing is stored
    // under "empty", so that field shows its chooser.
    attach(smallPng(), "image/png", "picture");
    attach(a4Pdf(), "application/pdf", "policy");
    attach(Bytes{'h', 'i'}, "text/plain", "notes");
    QVBoxLayout* column = page();
    MediaField* empty = field(MediaKind::image, "empty", root);
    MediaField* picture = field(MediaKind::image, "picture", root);
    MediaField* policy = field(MediaKind::file, "policy", root);
    MediaField* notes = field(MediaKind::file, "notes", root);
    for (QWidget* w : {static_cast<QWidget*>(empty), static_cast<QWidget*>(picture), static_cast<QWidget*>(policy),
                       static_cast<QWidget*>(notes)}) {
        column->addWidget(w);
    }
    column->addStretch(1);
    // Previews are made asynchronously, and without this wait the picture and the PDF could be
    // saved before they appear.
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return picture->hasPreview() && policy->hasPreview(); }));
    // The note fits a file field and so starts folded. Opening it puts a third view, the review,
    // in the same picture beside the chooser and the folded fields.
    WidgetDriver::button(notes, QStringLiteral("Change"))->click();
    look("media-fields");
    EXPECT_EQ(notes->view(), MediaField::View::review);
    EXPECT_EQ(picture->view(), MediaField::View::collapsed);
}

TEST_F(MediaScreenshots, ConsoleRecordingAndInReview) {
    // The recorder takes ownership below; this plain pointer stays so that the test can play the
    // microphone, and is good only while the recorder lives.
    auto* platform = new FakePlatform;
    VaultAudioRecorder recorder(std::unique_ptr<PlatformAudioRecorder>(platform), recordings / "r");
    QVBoxLayout* column = page();
    auto* console = new AudioConsole(&recorder, {}, root);
    column->addWidget(console);
    column->addStretch(1);
    runTask(console->startRecording());
    for (double level : {-30.0, -10.0, -3.0, -20.0, -6.0, -40.0}) {
        // Levels are sent by hand once recording has started. The pause after each lets the
        // console take it in separately, so the strip shows bars of different heights.
        platform->listener(level);
        WidgetDriver::pump(70ms);
    }
    // The recording goes on through both themes, and is stopped only after its pictures are done.
    look("media-console-recording");
    runTask(console->stopRecording());
    look("media-console-review");
    EXPECT_EQ(console->phase(), AudioConsole::Phase::review);
}

TEST_F(MediaScreenshots, PlayerBar) {
    const MediaAttachment note =
        runTask(attacher->attachBytes(voiceNote(dir.path()), "voice", kNode, Bytes{20, 80, 200, 255, 120, 60, 30, 90}))
            ->attachment;
    QVBoxLayout* column = page();
    auto* bar = new AudioPlayerBar(attacher, note, root);
    column->addWidget(bar);
    column->addStretch(1);
    // Waiting for an error too lets a failed opening end the wait at once, not after 30 seconds.
    // The next line then tells the two apart.
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return bar->player() || bar->error(); }, 30s));
    EXPECT_FALSE(bar->error().has_value());
    look("media-player-bar");
}

TEST_F(MediaScreenshots, ViewerForAnImageAPdfAndText) {
    const std::pair<const char*, Bytes> kinds[] = {
        {"image/png", smallPng()},
        {"application/pdf", a4Pdf()},
        {"text/plain", Bytes{'A', 'c', 'c', 'o', 'u', 'n', 't', ' ', 'n', 'o', '.', ' ', '1', '2', '3', 0xFF}},
    };
    for (const auto& [mime, bytes] : kinds) {
        // The type is part of the field id, so each attachment gets a field of its own and none
        // replaces another.
        const MediaAttachment media = attach(bytes, mime, std::string("v") + mime);
        // The push is detached because its result comes only when the viewer closes; waiting for
        // it here would never reach look().
        detach(root, navigator->push<std::string>(new MediaViewer(attacher, media, bytes)));
        // Takes the part after the slash, so "image/png" gives media-viewer-png and the slash
        // can't act as a folder in a saved picture's path.
        look(QStringLiteral("media-viewer-") + QString::fromLatin1(mime).section('/', 1));
        navigator->pop();
        // Lets the closing finish before the next viewer is pushed.
        WidgetDriver::pump(20ms);
    }
}

}  // namespace
}  // namespace ostrel::test
