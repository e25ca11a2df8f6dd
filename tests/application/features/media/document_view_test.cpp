/*
 * Checks which view or icon an attachment gets for its type, and what becomes of its picture.
 * DocumentView settles its route when it is built, so its children can be looked up at once.
 * Thumbnails settle later, so the tests wait for a picture or a failure. Expectations for PDF
 * follow PdfThumbnail::rendersPages(), since a build without Qt Pdf has no pages to show.
 */
#include "application/features/media/document_view.h"

#include <QLabel>
#include <QPlainTextEdit>

#include <gtest/gtest.h>

#include "application/features/media/media_glyphs.h"
#include "application/features/media/media_thumbnail.h"
#include "application/features/media/pdf_thumbnail.h"
#include "tests/application/features/media/media_samples.h"
#include "tests/support/qt/run_task.h"
#include "tests/support/qt/widget_driver.h"

namespace ostrel {
namespace {

using test::a4Pdf;
using test::WidgetDriver;

// The id and size are fixed because tests expect text made from them: "media-m1" as an object name
// and "2 KB" for 2048 bytes. The size is not tied to the bytes a test passes along.
MediaAttachment ofType(const std::string& mime, const std::string& fileName = "stored.bin") {
    MediaAttachment media;
    media.id = "m1";
    media.mime = mime;
    media.fileName = fileName;
    media.byteLength = 2048;
    return media;
}

class DocumentViewTest : public ::testing::Test {
protected:
    // Qt needs its application object before the first widget is built.
    void SetUp() override { test::ensureQtApplication(); }
};

TEST_F(DocumentViewTest, RoutesByType) {
    // The same bytes are shown as JSON and refused as XML below, so the declared type picks the
    // route and not the content. The JSON appears as stored, without added spacing or line breaks.
    const Bytes text{'{', '"', 'a', '"', ':', '1', '}'};
    DocumentView json(ofType("application/json"), text);
    EXPECT_EQ(json.route(), DocumentRoute::text);
    auto* shown = json.findChild<QPlainTextEdit*>(QStringLiteral("documentText"));
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->toPlainText(), QStringLiteral("{\"a\":1}"));
    EXPECT_TRUE(shown->isReadOnly());

    // The empty file name makes the view fall back to "File".
    DocumentView xml(ofType("application/xml", ""), text);
    EXPECT_EQ(xml.route(), DocumentRoute::unsupported);
    EXPECT_EQ(xml.findChild<QLabel*>(QStringLiteral("documentName"))->text(), QStringLiteral("File"));
    EXPECT_EQ(xml.findChild<QLabel*>(QStringLiteral("documentKind"))->text(),
              QString::fromUtf8("application/xml · 2 KB"));

    // With Qt Pdf the pages are shown; a build without it says why they are not, and shows
    // the file's name and type as for any other file.
    DocumentView pdf(ofType("application/pdf", "policy.pdf"), a4Pdf());
    EXPECT_EQ(pdf.route(), DocumentRoute::pdf);
    if (PdfThumbnail::rendersPages()) {
        auto* pages = pdf.findChild<QWidget*>(QStringLiteral("pdfPages"));
        ASSERT_NE(pages, nullptr);
        EXPECT_TRUE(pages->inherits("QPdfView"));
    } else {
        EXPECT_EQ(pdf.findChild<QWidget*>(QStringLiteral("pdfPages")), nullptr);
        EXPECT_EQ(pdf.findChild<QLabel*>(QStringLiteral("documentName"))->text(), QStringLiteral("policy.pdf"));
        EXPECT_EQ(pdf.findChild<QLabel*>(QStringLiteral("documentNote"))->text(),
                  QString::fromUtf8(DocumentView::kNoPdfPages));
    }
}

TEST_F(DocumentViewTest, AStrayByteShowsTheReplacementCharacter) {
    // 0xFF cannot occur in UTF-8. Only that byte is replaced, and the text around it is kept.
    DocumentView view(ofType("text/plain"), Bytes{'o', 'k', 0xFF, '!'});
    EXPECT_EQ(view.findChild<QPlainTextEdit*>()->toPlainText(), QString("ok") + QChar(0xFFFD) + "!");
}

TEST_F(DocumentViewTest, PdfThumbnailRendersPageOneAtTwiceItsWidth) {
    if (!PdfThumbnail::rendersPages()) {
        // Without Qt Pdf the thumbnail settles at once as failed, and the PDF icon stays.
        PdfThumbnail thumbnail(a4Pdf(), 72);
        ASSERT_TRUE(WidgetDriver::waitUntil([&] { return thumbnail.failed(); }, std::chrono::seconds(10)));
        EXPECT_TRUE(thumbnail.picture().isNull());
        return;
    }
    PdfThumbnail thumbnail(a4Pdf(), 72);
    // Waiting for either outcome ends the wait early when rendering fails; the next check tells
    // the two apart.
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return !thumbnail.picture().isNull() || thumbnail.failed(); }, 
                                        std::chrono::seconds(10)));
    EXPECT_FALSE(thumbnail.failed());
    // Twice the width asked for: 2 × 72 = 144.
    EXPECT_EQ(thumbnail.picture().width(), 144);
    // The height follows the page's shape. An A4 page of 595 × 842 points gives 144 × 842 / 595 ≈
    // 203.8, and the tolerance allows for rounding to whole pixels.
    EXPECT_NEAR(thumbnail.picture().height(), 203.8, 1.0);
    // QColor compares alpha too, so a transparent corner would fail just as a dark one would.
    EXPECT_EQ(thumbnail.picture().pixelColor(1, 1), QColor(Qt::white));

    // Starts like a PDF but has no page behind the header. It must end as failed and not stay
    // pending, or a waiting caller would never hear.
    PdfThumbnail corrupt(Bytes{'%', 'P', 'D', 'F', '-', '1', '.', '4', 0, 1, 2}, 72);
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return corrupt.failed(); }, std::chrono::seconds(10)));
    EXPECT_TRUE(corrupt.picture().isNull());
}

TEST_F(DocumentViewTest, ThumbnailShowsThePictureOnlyWithItsBytes) {
    const auto bytes = std::make_shared<const Bytes>(test::smallPng());

    int taps = 0;
    MediaThumbnail withBytes(ofType("image/png"), bytes, [&] { ++taps; });
    EXPECT_EQ(withBytes.objectName(), QStringLiteral("media-m1"));
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return !withBytes.picture().isNull(); }));
    // Zero means that no icon is shown, because the picture has taken its place.
    EXPECT_EQ(withBytes.iconShown(), 0u);
    WidgetDriver::show(withBytes);
    WidgetDriver::click(&withBytes);
    EXPECT_EQ(taps, 1);

    MediaThumbnail without(ofType("image/png"), nullptr, {});
    EXPECT_EQ(without.iconShown(), mediaglyph::kImage);
    EXPECT_EQ(MediaThumbnail(ofType("audio/mp4"), nullptr, {}).iconShown(), mediaglyph::kMicOutline);
    // The video and the zip are given the PNG's bytes and still show their own icons, so the type
    // decides here as well.
    EXPECT_EQ(MediaThumbnail(ofType("video/mp4"), bytes, {}).iconShown(), mediaglyph::kVideo);
    EXPECT_EQ(MediaThumbnail(ofType("application/zip"), bytes, {}).iconShown(), mediaglyph::kDocument);
    MediaThumbnail pdf(ofType("application/pdf"), std::make_shared<const Bytes>(a4Pdf()), {});
    ASSERT_NE(pdf.pdf(), nullptr);
    EXPECT_EQ(pdf.pdf()->displayWidth(), 72);
    // The page renders on a worker: let it finish before the program may end.
    EXPECT_TRUE(WidgetDriver::waitUntil(
        [&] { return PdfThumbnail::rendersPages() ? !pdf.pdf()->picture().isNull() : pdf.pdf()->failed(); },
        std::chrono::seconds(10)));
}

}  // namespace
}  // namespace ostrel
