// The editor and the details of a secret with a picture, a PDF and a voice note attached,
// on a 1280 by 720 window as a person sees them in both themes: nothing pushed out of view,
// every text readable, and pictures saved when OSTREL_SCREENSHOTS names a folder.

#include <gtest/gtest.h>

#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>

#include <algorithm>
#include <map>

#include "application/features/media/audio_player_bar.h"
#include "application/features/media/media_detail_row.h"
#include "application/features/media/media_field.h"
#include "application/features/media/media_preview.h"
#include "application/features/media/pdf_thumbnail.h"
#include "application/features/secret/view/secret_details_view.h"
#include "application/theme/desktop_appearance.h"
#include "application/theme/ostrel_theme.h"
#include "domain/keys/key_types.h"
#include "tests/application/features/media/media_samples.h"
#include "tests/application/features/secret/secret_media_fixture.h"
#include "tests/application/features/support/themes.h"
#include "tests/support/qt/sight.h"

namespace ostrel::test {
namespace {

using crypto::NodeType;
using domain::KeyTypes;
using domain::SecretField;
using namespace std::chrono_literals;

const QSize kWindow(1280, 720);
const LookFor kPage{.backdrop = false};

// The mean lightness (0 to 1) of a band of rows of a picture, as fractions of its height.
double bandLightness(const QImage& image, double from, double to) {
    const int top = int(from * image.height());
    return meanLightness(image.copy(0, top, image.width(), int(to * image.height()) - top));
}

class SecretMediaScreenshots : public SecretMediaTest {
protected:
    void SetUp() override {
        SecretMediaTest::SetUp();
        DesktopAppearance::instance().overrideReducedMotion(true);
        WidgetDriver::show(*host, kWindow);
        item = add("Travel documents", NodeType::secret, home);
        runTask(tree->reload());
        runTask(tree->openAll());
        const MediaAttachment picture = attach(item.id, "f0", smallPng(), "image/png");
        const MediaAttachment policy = attach(item.id, "f1", headedA4Pdf(), "application/pdf");
        const MediaAttachment voice =
            runTask(attacher->attachBytes(voiceNote(dir.path()), "f2", item.id, Bytes{20, 80, 200, 255, 120, 60, 30, 90}))
                ->attachment;
        runTask(tree->edits().updateSecret(item.id, home.id, "Travel documents", "Scans for the border",
                                   {SecretField("f0", KeyTypes::byId("image"), "", "Passport", picture.id),
                                    SecretField("f1", KeyTypes::byId("file"), "", "Insurance", policy.id),
                                    SecretField("f2", KeyTypes::byId("audio"), "", "Voice note", voice.id),
                                    SecretField("f3", KeyTypes::byId("email"), "me@example.com")}));
        runTask(tree->openAll());
    }
    void TearDown() override {
        DesktopAppearance::instance().overrideReducedMotion(std::nullopt);
        SecretMediaTest::TearDown();
    }

    // Nothing reaches past the window's sides; no field is taller than the page's view, so
    // each can be scrolled into view whole; a preview keeps to its own size.
    void expectNothingPushedOut(QScrollArea* scroll, const std::vector<QWidget*>& fields) {
        ASSERT_NE(scroll, nullptr);
        const int viewHeight = scroll->viewport()->height();
        for (QWidget* field : fields) {
            ASSERT_NE(field, nullptr);
            const QRect inWindow(field->mapTo(host.get(), QPoint(0, 0)), field->size());
            EXPECT_GE(inWindow.left(), 0) << field->objectName().toStdString();
            EXPECT_LE(inWindow.right(), kWindow.width()) << field->objectName().toStdString();
            EXPECT_LE(field->height(), viewHeight) << field->objectName().toStdString();
        }
        for (MediaPreview* preview : scroll->widget()->findChildren<MediaPreview*>()) {
            EXPECT_LE(preview->width(), MediaPreview::kMaxWidth);
            EXPECT_LE(preview->height(), viewHeight / 2);
        }
    }

    // The player bar has its player, or has said why it has none.
    static bool settled(const AudioPlayerBar* bar) { return bar && (bar->player() || bar->error()); }

    // How well the icon of a button over a preview reads, as drawn on the window: its most
    // contrasting pixel against the commonest colour of its box.
    double iconContrast(QWidget* button) {
        const QImage shot =
            host->grab(QRect(button->mapTo(host.get(), QPoint(0, 0)), button->size())).toImage();
        std::map<QRgb, int> counts;
        for (int y = 0; y < shot.height(); ++y) {
            for (int x = 0; x < shot.width(); ++x) ++counts[shot.pixel(x, y)];
        }
        if (counts.empty()) return 1;
        const QColor behind(std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
                                return a.second < b.second;
                            })->first);
        double best = 1;
        for (const auto& [pixel, count] : counts) best = std::max(best, contrastRatio(behind, QColor(pixel)));
        return best;
    }

    OpenNode item;
};

TEST_F(SecretMediaScreenshots, EditorWithAPictureAPdfAndAVoiceNote) {
    // The pictures are of a rendered PDF page, which a build without Qt Pdf does not have.
    if (!PdfThumbnail::rendersPages()) GTEST_SKIP() << "this build renders no PDF pages";
    SecretEditor* editor = openEditor(item.id);
    ASSERT_NE(editor, nullptr);
    auto field = [&](const char* id) { return editor->rowOf(id)->findChild<MediaField*>(); };
    ASSERT_TRUE(WidgetDriver::waitUntil([&] {
        return field("f0") && field("f1") && field("f2") && field("f0")->hasPreview() && field("f1")->hasPreview() &&
               editor->findChild<PdfThumbnail*>() && !editor->findChild<PdfThumbnail*>()->picture().isNull();
    }));
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return settled(field("f2")->findChild<AudioPlayerBar*>()); }, 30s));
    EXPECT_FALSE(field("f2")->findChild<AudioPlayerBar*>()->error().has_value());
    WidgetDriver::pump(50ms);
    EXPECT_EQ(field("f0")->view(), MediaField::View::collapsed);
    EXPECT_EQ(field("f1")->view(), MediaField::View::collapsed);
    EXPECT_NE(field("f2")->findChild<AudioPlayerBar*>(), nullptr);
    expectNothingPushedOut(editor->findChild<QScrollArea*>(), {editor->rowOf("f0"), editor->rowOf("f1"), editor->rowOf("f2"),
                                    editor->rowOf("f3")});
    // Without scrolling: the title, Save, and the first attachment whole with the name of the next field.
    auto* scroll = editor->findChild<QScrollArea*>();
    const QRect view(scroll->viewport()->mapTo(host.get(), QPoint(0, 0)), scroll->viewport()->size());
    for (QWidget* shown : {static_cast<QWidget*>(editor->titleField()), static_cast<QWidget*>(editor->saveButton()),
                           static_cast<QWidget*>(editor->rowOf("f0"))}) {
        EXPECT_TRUE(QRect(QPoint(0, 0), kWindow).contains(QRect(shown->mapTo(host.get(), QPoint(0, 0)), shown->size())));
    }
    EXPECT_TRUE(view.contains(QRect(editor->rowOf("f0")->mapTo(host.get(), QPoint(0, 0)), editor->rowOf("f0")->size())));
    EXPECT_LT(editor->rowOf("f1")->mapTo(host.get(), QPoint(0, 0)).y(), view.bottom());
    lookInBothThemes(*host, "secret-editor-media", kPage);

    // Each preview's Change button reads over its picture, a dark one and a white page
    // alike, in both themes.
    for (const bool dark : {true, false}) {
        OstrelTheme::apply(OstrelTheme::forAccent(QString(), dark));
        WidgetDriver::pump();
        for (const char* id : {"f0", "f1"}) {
            auto* change = field(id)->findChild<MediaPreview*>()->findChild<QToolButton*>();
            ASSERT_NE(change, nullptr) << id;
            EXPECT_EQ(change->accessibleName(), QStringLiteral("Change"));
            EXPECT_GE(iconContrast(change), 3) << id << (dark ? " dark" : " light");
        }
    }

    // Scrolled to the end: the voice note and the field after it, whole.
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    WidgetDriver::pump(50ms);
    const QRect scrolled(scroll->viewport()->mapTo(host.get(), QPoint(0, 0)), scroll->viewport()->size());
    for (const char* id : {"f2", "f3"}) {
        EXPECT_TRUE(scrolled.contains(QRect(editor->rowOf(id)->mapTo(host.get(), QPoint(0, 0)), editor->rowOf(id)->size())))
            << id;
    }
    lookInBothThemes(*host, "secret-editor-media-end", kPage);
}

TEST_F(SecretMediaScreenshots, DetailsWithAPictureAPdfAndAVoiceNote) {
    // The pictures are of a rendered PDF page, which a build without Qt Pdf does not have.
    if (!PdfThumbnail::rendersPages()) GTEST_SKIP() << "this build renders no PDF pages";
    // Shown as in the vault's list, which scrolls it with the rows around it.
    auto* scroll = new QScrollArea(root);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* details = new SecretDetailsView({item.id, home.id, tree.get(), screenServices(), false, true,
                                           nullptr, {}});
    scroll->setWidget(details);
    scroll->setGeometry(root->rect());
    scroll->show();
    auto row = [&](const char* id) {
        return details->findChild<MediaDetailRow*>(QStringLiteral("detail-") + QString::fromUtf8(id));
    };
    ASSERT_TRUE(WidgetDriver::waitUntil([&] {
        for (const char* id : {"f0", "f1", "f2"}) {
            if (!row(id) || !row(id)->loaded()) return false;
        }
        auto* page = row("f1")->findChild<PdfThumbnail*>();
        return page && !page->picture().isNull() && row("f0")->preview() &&
               !row("f0")->preview()->picture().isNull();
    }));
    ASSERT_NE(row("f2")->player(), nullptr);
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return settled(row("f2")->player()); }, 15s));
    EXPECT_FALSE(row("f2")->player()->error().has_value());
    WidgetDriver::pump(50ms);
    expectNothingPushedOut(scroll, {row("f0"), row("f1"), row("f2")});

    // The PDF shows the top of its first page, its heading band included, scaled to the
    // preview's width; below the heading the page is blank.
    PdfThumbnail* page = row("f1")->findChild<PdfThumbnail*>();
    const QImage shown = page->grab().toImage();
    EXPECT_LT(bandLightness(shown, 0.02, 0.10), 0.2);
    EXPECT_GT(bandLightness(shown, 0.40, 0.60), 0.9);
    lookInBothThemes(*host, "secret-details-media", kPage);

    // Scrolled to the end: the voice note whole, its speed choice included.
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    WidgetDriver::pump(50ms);
    const QRect view(scroll->viewport()->mapTo(host.get(), QPoint(0, 0)), scroll->viewport()->size());
    EXPECT_TRUE(view.contains(QRect(row("f2")->mapTo(host.get(), QPoint(0, 0)), row("f2")->size())));
    lookInBothThemes(*host, "secret-details-media-end", kPage);
}

}  // namespace
}  // namespace ostrel::test
