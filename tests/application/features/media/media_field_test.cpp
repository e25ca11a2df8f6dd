/*
 * Drives a media field the way a user does, by clicking its buttons and answering its sheets, and
 * checks the outcome in three places: the view on show, the attachment the attacher stores, and
 * the confirmed flags the field reports. Attachments are stored before the field is built when a
 * test needs it to open filled, because the field looks for one as it starts. Picks, storage and
 * closing sheets finish asynchronously, so those steps wait on a condition, while purely local
 * changes of view are checked right after the click.
 */
#include "application/features/media/media_field.h"

#include <QAbstractButton>
#include <QLabel>

#include <gtest/gtest.h>

#include "application/features/media/media_viewer.h"
#include "application/features/media/media_thumbnail.h"
#include "tests/application/features/media/media_widget_fixture.h"

namespace ostrel {
namespace {

using domain::MediaKind;
using test::runTask;
using test::WidgetDriver;
using View = MediaField::View;

// Busy wins over everything. After that an attachment decides, folded if confirmed and in review
// if not. Without one the confirmed flag counts for nothing, as the fourth row shows, and only the
// kind chooses: audio gets the console, the image and file rows the chooser.
TEST(MediaFieldRules, ViewPrecedenceAndFit) {
    const struct {
        bool busy, has, confirmed;
        MediaKind kind;
        View view;
    } cases[] = {
        {true, true, true, MediaKind::image, View::busy},        {false, true, true, MediaKind::image, View::collapsed},
        {false, true, false, MediaKind::image, View::review},    {false, false, true, MediaKind::image, View::chooser},
        {false, false, false, MediaKind::file, View::chooser},   {false, false, false, MediaKind::audio, View::console},
        {true, false, false, MediaKind::audio, View::busy},
    };
    for (const auto& c : cases) EXPECT_EQ(MediaField::viewFor(c.busy, c.has, c.confirmed, c.kind), c.view);

    MediaAttachment pdf;
    pdf.mime = "application/pdf";
    MediaAttachment mp4;
    mp4.mime = "video/mp4";
    EXPECT_TRUE(MediaField::fits(pdf, MediaKind::file));
    EXPECT_FALSE(MediaField::fits(mp4, MediaKind::image));
    EXPECT_TRUE(MediaField::fits(mp4, MediaKind::video));
    // A file field does not take just anything: a video is refused here although a PDF fits.
    EXPECT_FALSE(MediaField::fits(mp4, MediaKind::file));
    EXPECT_EQ(mediaFieldSizeLine(MediaKind::image, 120 * 1024), QString::fromUtf8("Image · 120 KB"));
}

class MediaFieldTest : public ::testing::Test, protected test::MediaWidgetFixture {
protected:
    // Parenting the field to root leaves its deletion to Qt. The short pump lets the asynchronous
    // lookup of a stored attachment run, so callers can read view() straight away. Parts.console
    // stays empty, which the audio test relies on.
    MediaField* field(MediaKind kind, const std::string& fieldId = "f1") {
        MediaField::Parts parts;
        parts.attacher = [this] { return shared(); };
        auto* made = new MediaField(std::move(parts), kNode, fieldId, kind,
                                    [this](bool confirmed) { reports.push_back(confirmed); }, root);
        made->resize(600, 400);
        made->show();
        WidgetDriver::pump(std::chrono::milliseconds(20));
        return made;
    }
    // Hands the field the fixture's own attacher, so what the field stores or removes can be
    // checked through attacher->forField.
    QCoro::Task<std::shared_ptr<MediaAttacher>> shared() { co_return std::shared_ptr<MediaAttacher>(attacher); }
    static QAbstractButton* button(QWidget* in, const char* name) {
        return WidgetDriver::button(in, QString::fromUtf8(name));
    }

    // The confirmed flags in the order they were reported, shared by all fields a test makes
    // through field().
    std::vector<bool> reports;
};

TEST_F(MediaFieldTest, AStoredAttachmentShowsFoldedOnlyWhenItsKindFits) {
    const MediaAttachment pdf = attach(Bytes{'%', 'P', 'D', 'F'}, "application/pdf");
    MediaField* asFile = field(MediaKind::file);
    EXPECT_EQ(asFile->view(), View::collapsed);
    EXPECT_EQ(asFile->attachment(), pdf);
    EXPECT_TRUE(WidgetDriver::waitUntil([&] { return asFile->hasPreview(); }));
    // Comparing the whole list proves that loading reports exactly once. It has to come before the
    // second field is made, since that one writes to the same list.
    EXPECT_EQ(reports, std::vector<bool>{true});

    // Same node and field id as before, so the stored PDF is still there, but an image field must
    // act as if it were empty instead of showing it.
    MediaField* asImage = field(MediaKind::image);
    EXPECT_EQ(asImage->view(), View::chooser);
    EXPECT_FALSE(asImage->attachment());
    EXPECT_NE(button(asImage, "Select"), nullptr);
    EXPECT_EQ(button(asImage, "Capture"), nullptr);
}

TEST_F(MediaFieldTest, ImportMessagesAndTheOriginalQuestion) {
    MediaField* shown = field(MediaKind::image);
    // source.next has not been filled yet, so this pick brings no picture and must end in a
    // message with the chooser back.
    button(shown, "Select")->click();
    EXPECT_TRUE(WidgetDriver::waitUntil([&] { return snackText(shown) == MediaField::kImportFailed; }));
    EXPECT_EQ(shown->view(), View::chooser);

    // The path names the original outside the app. It is what the question is about, and what
    // source.deleted records if the answer is to remove it.
    source.next = CapturedMedia{Bytes(600, 1), "image/png", std::string("/pictures/a.png")};
    button(shown, "Select")->click();
    // Pressed as a screen reader finds it: by the name it announces.
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return host->topSheet() != nullptr; }));
    QAbstractButton* keep = nullptr;
    for (QAbstractButton* candidate : host->topSheet()->findChildren<QAbstractButton*>()) {
        if (candidate->accessibleName() == QStringLiteral("Keep it")) keep = candidate;
    }
    ASSERT_NE(keep, nullptr);
    EXPECT_EQ(keep->text(), QStringLiteral("Keep it"));
    keep->click();
    EXPECT_TRUE(WidgetDriver::waitUntil([&] { return snackText(shown) == MediaField::kKeptOriginal; }));
    EXPECT_TRUE(source.deleted.empty());
    EXPECT_EQ(shown->view(), View::review);
    EXPECT_EQ(reports.back(), false);
    auto* size = shown->findChild<QLabel*>(QStringLiteral("mediaSize"));
    ASSERT_NE(size, nullptr);
    // The expected size comes from the stored attachment, not from the 600 bytes picked, so the
    // check holds even if importing changes the length.
    EXPECT_EQ(size->text(), mediaFieldSizeLine(MediaKind::image, shown->attachment()->byteLength));

    button(shown, "Done")->click();
    EXPECT_EQ(shown->view(), View::collapsed);
    EXPECT_EQ(reports.back(), true);
    button(shown, "Change")->click();
    EXPECT_EQ(shown->view(), View::review);

    // Replace asks, then removes and offers the chooser again.
    button(shown, "Replace")->click();
    ASSERT_TRUE(answer(QStringLiteral("Replace")));
    EXPECT_TRUE(WidgetDriver::waitUntil([&] { return shown->view() == View::chooser; }));
    // The view alone would not prove the removal, so the store is asked as well.
    EXPECT_FALSE(attacher->forField(kNode, "f1"));

    // A second path, so that the list of deleted originals can tell this picture from the first,
    // which was kept and must not appear in it.
    source.next = CapturedMedia{Bytes(600, 2), "image/png", std::string("/pictures/b.png")};
    button(shown, "Select")->click();
    ASSERT_TRUE(answer(QStringLiteral("Remove")));
    EXPECT_TRUE(WidgetDriver::waitUntil([&] { return snackText(shown) == MediaField::kRemovedOriginal; }));
    EXPECT_EQ(source.deleted, std::vector<std::string>{"/pictures/b.png"});
}

// A step that throws must not leave the field a spinner for ever.
TEST_F(MediaFieldTest, AFailingStepEndsBusyAndSaysWhy) {
    MediaField* shown = field(MediaKind::file);
    source.pickFails = "the disk went away";
    button(shown, "Select")->click();
    EXPECT_TRUE(WidgetDriver::waitUntil([&] { return shown->view() == View::chooser; }));
    EXPECT_EQ(snackText(shown), QStringLiteral("the disk went away"));
}

TEST_F(MediaFieldTest, DeleteAsksAndCancelKeepsTheAttachment) {
    attach(Bytes(100, 3), "text/plain");
    MediaField* shown = field(MediaKind::file);
    // A stored attachment opens folded, and Delete is reached from the review that Change opens.
    button(shown, "Change")->click();
    button(shown, "Delete")->click();
    ASSERT_TRUE(answer(QStringLiteral("Cancel")));
    EXPECT_EQ(shown->view(), View::review);
    EXPECT_TRUE(attacher->forField(kNode, "f1"));
    button(shown, "Delete")->click();
    ASSERT_TRUE(answer(QStringLiteral("Remove")));
    EXPECT_TRUE(WidgetDriver::waitUntil([&] { return shown->view() == View::chooser; }));
    EXPECT_FALSE(attacher->forField(kNode, "f1"));
    EXPECT_EQ(reports.back(), false);
}

// The viewer's Delete only closes it with a request; the field asks once and acts on the
// answer.
TEST_F(MediaFieldTest, TheViewersDeleteIsAskedOnceThenActedOn) {
    attach(Bytes{'{', '}'}, "application/json");
    MediaField* shown = field(MediaKind::file);
    // The preview is found by an object name built from the attachment's id, so this may only be
    // called while the field holds an attachment.
    auto openViewer = [&] {
        auto* preview = shown->findChild<QWidget*>(QString::fromStdString("media-" + shown->attachment()->id));
        WidgetDriver::click(preview);
        return WidgetDriver::waitUntil([&] { return qobject_cast<MediaViewer*>(navigator->top()) != nullptr; });
    };
    ASSERT_TRUE(openViewer());
    button(navigator->top(), "Delete")->click();
    ASSERT_TRUE(answer(QStringLiteral("Cancel")));
    // The viewer is closed even though the answer was Cancel: the question is put by the field
    // after the viewer has gone.
    EXPECT_EQ(navigator->depth(), 0);
    EXPECT_TRUE(attacher->forField(kNode, "f1"));

    ASSERT_TRUE(openViewer());
    button(navigator->top(), "Delete")->click();
    ASSERT_TRUE(answer(QStringLiteral("Remove")));
    EXPECT_TRUE(WidgetDriver::waitUntil([&] { return shown->view() == View::chooser; }));
    EXPECT_FALSE(attacher->forField(kNode, "f1"));
    // A second question would still be open as the top sheet here.
    EXPECT_EQ(host->topSheet(), nullptr);
}

TEST_F(MediaFieldTest, AnEmptyAudioFieldWithoutARecorderSaysSo) {
    MediaField* shown = field(MediaKind::audio);
    // The kind alone selects the console view, even with no console factory to fill it; a label
    // stands there instead.
    EXPECT_EQ(shown->view(), View::console);
    EXPECT_NE(shown->findChild<QLabel*>(), nullptr);
}

}  // namespace
}  // namespace ostrel
