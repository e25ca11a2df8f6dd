#include "application/features/media/document_view.h"

#include <QLabel>
#include <QPdfView>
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
    void SetUp() override { test::ensureQtApplication(); }
};

TEST_F(DocumentViewTest, RoutesByType) {
    const Bytes text{'{', '"', 'a', '"', ':', '1', '}'};
    DocumentView json(ofType("application/json"), text);
    EXPECT_EQ(json.route(), DocumentRoute::text);
    auto* shown = json.findChild<QPlainTextEdit*>(QStringLiteral("documentText"));
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->toPlainText(), QStringLiteral("{\"a\":1}"));
    EXPECT_TRUE(shown->isReadOnly());

    DocumentView xml(ofType("application/xml", ""), text);
    EXPECT_EQ(xml.route(), DocumentRoute::unsupported);
    EXPECT_EQ(xml.findChild<QLabel*>(QStringLiteral("documentName"))->text(), QStringLiteral("File"));
    EXPECT_EQ(xml.findChild<QLabel*>(QStringLiteral("documentKind"))->text(),
              QString::fromUtf8("application/xml · 2 KB"));

    DocumentView pdf(ofType("application/pdf"), a4Pdf());
    EXPECT_NE(pdf.findChild<QPdfView*>(), nullptr);
}

TEST_F(DocumentViewTest, AStrayByteShowsTheReplacementCharacter) {
    DocumentView view(ofType("text/plain"), Bytes{'o', 'k', 0xFF, '!'});
    EXPECT_EQ(view.findChild<QPlainTextEdit*>()->toPlainText(), QString("ok") + QChar(0xFFFD) + "!");
}

TEST_F(DocumentViewTest, PdfThumbnailRendersPageOneAtTwiceItsWidth) {
    PdfThumbnail thumbnail(a4Pdf(), 72);
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return !thumbnail.picture().isNull() || thumbnail.failed(); }, 
                                        std::chrono::seconds(10)));
    EXPECT_FALSE(thumbnail.failed());
    EXPECT_EQ(thumbnail.picture().width(), 144);
    EXPECT_NEAR(thumbnail.picture().height(), 203.8, 1.0);
    EXPECT_EQ(thumbnail.picture().pixelColor(1, 1), QColor(Qt::white));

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
    EXPECT_EQ(withBytes.iconShown(), 0u);
    WidgetDriver::show(withBytes);
    WidgetDriver::click(&withBytes);
    EXPECT_EQ(taps, 1);

    MediaThumbnail without(ofType("image/png"), nullptr, {});
    EXPECT_EQ(without.iconShown(), mediaglyph::kImage);
    EXPECT_EQ(MediaThumbnail(ofType("audio/mp4"), nullptr, {}).iconShown(), mediaglyph::kMicOutline);
    EXPECT_EQ(MediaThumbnail(ofType("video/mp4"), bytes, {}).iconShown(), mediaglyph::kVideo);
    EXPECT_EQ(MediaThumbnail(ofType("application/zip"), bytes, {}).iconShown(), mediaglyph::kDocument);
    MediaThumbnail pdf(ofType("application/pdf"), std::make_shared<const Bytes>(a4Pdf()), {});
    ASSERT_NE(pdf.pdf(), nullptr);
    EXPECT_EQ(pdf.pdf()->displayWidth(), 72);
    // The page renders on a worker: let it finish before the program may end.
    EXPECT_TRUE(WidgetDriver::waitUntil([&] { return !pdf.pdf()->picture().isNull(); }, std::chrono::seconds(10)));
}

}  // namespace
}  // namespace ostrel
