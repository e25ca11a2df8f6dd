// What a screen reader is told of the controls that draw themselves or show a glyph of the
// icon font: each has a name and the kind of control it is, tells its state, and does what
// its action says.

#include <gtest/gtest.h>

#include <QAccessible>
#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QTest>
#include <QToolButton>

#include "application/features/appearance/view/color_picker_sheet.h"
#include "application/features/media/document_view.h"
#include "application/features/media/media_player_view.h"
#include "application/features/media/media_preview.h"
#include "application/features/secret/controller/clipboard_guard.h"
#include "application/features/secret/view/field_composer.h"
#include "application/features/secret/view/generator_sheet.h"
#include "application/features/media/pdf_thumbnail.h"
#include "application/shared/pin_pad.h"
#include "application/shared/segmented_choice.h"
#include "crypto/primitives/default_crypto_backend.h"
#include "tests/application/features/media/media_samples.h"
#include "tests/support/qt/private_glyph.h"
#include "tests/support/qt/qt_app.h"
#include "tests/support/qt/widget_driver.h"

namespace ostrel::test {
namespace {

QAccessibleInterface* reader(QWidget* widget) { return QAccessible::queryAccessibleInterface(widget); }

TEST(AccessibleControlsTest, TheColourPickersChannelsAreSlidersThatCanBeSet) {
    qtApp();
    ColorPickerSheet sheet(QStringLiteral("#FFFF0000"));
    for (const QString& name : {ColorPickerSheet::kHue, ColorPickerSheet::kSaturation, ColorPickerSheet::kBrightness,
                                ColorPickerSheet::kOpacity}) {
        QAccessibleInterface* channel = reader(sheet.slider(name));
        ASSERT_NE(channel, nullptr);
        EXPECT_EQ(channel->role(), QAccessible::Slider) << name.toStdString();
        EXPECT_EQ(channel->text(QAccessible::Name), name);
        ASSERT_NE(channel->valueInterface(), nullptr) << name.toStdString();
        EXPECT_TRUE(channel->state().focusable);
    }
    QAccessibleValueInterface* hue = reader(sheet.slider(ColorPickerSheet::kHue))->valueInterface();
    EXPECT_EQ(hue->maximumValue().toDouble(), 360);
    hue->setCurrentValue(120.0);
    EXPECT_EQ(sheet.slider(ColorPickerSheet::kHue)->value(), 120);
    EXPECT_TRUE(sheet.workingText().startsWith(QStringLiteral("#FF00FF00"))) << sheet.workingText().toStdString();
    // By keyboard: End goes to the top of the range.
    QTest::keyClick(sheet.slider(ColorPickerSheet::kOpacity), Qt::Key_Home);
    EXPECT_EQ(sheet.slider(ColorPickerSheet::kOpacity)->value(), 0);
}

TEST(AccessibleControlsTest, AnAttachmentPreviewIsAButtonThatOpens) {
    qtApp();
    MediaAttachment media;
    media.id = "m1";
    media.mime = "application/pdf";
    int opened = 0;
    MediaPreview preview(media, nullptr, 0xE415, 44, [&] { ++opened; });
    QAccessibleInterface* button = reader(&preview);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->role(), QAccessible::Button);
    EXPECT_EQ(button->text(QAccessible::Name), QStringLiteral("Open attachment"));
    ASSERT_NE(button->actionInterface(), nullptr);
    button->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(opened, 1);
    // Tab stops at it, and Enter opens it.
    EXPECT_TRUE(preview.focusPolicy() & Qt::TabFocus);
    QTest::keyClick(&preview, Qt::Key_Return);
    EXPECT_EQ(opened, 2);
}

TEST(AccessibleControlsTest, SegmentsAreRadioButtonsTheCurrentOneChecked) {
    qtApp();
    SegmentedChoice choice({{QStringLiteral("light"), QString(), 0xE518, QStringLiteral("Light")},
                            {QStringLiteral("dark"), QString(), 0xE51C, QStringLiteral("Dark")}},
                           QStringLiteral("light"));
    QString asked;
    QObject::connect(&choice, &SegmentedChoice::chosen, [&](const QString& value) { asked = value; });
    QAccessibleInterface* light = reader(choice.segment(QStringLiteral("light")));
    QAccessibleInterface* dark = reader(choice.segment(QStringLiteral("dark")));
    EXPECT_EQ(light->role(), QAccessible::RadioButton);
    EXPECT_TRUE(light->state().checked);
    EXPECT_FALSE(dark->state().checked);
    EXPECT_EQ(dark->text(QAccessible::Name), QStringLiteral("Dark"));
    // Toggled by an assistive tool: asked for, and checked only once the owner sets it.
    ASSERT_TRUE(dark->actionInterface()->actionNames().contains(QAccessibleActionInterface::toggleAction()));
    dark->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_EQ(asked, QStringLiteral("dark"));
    EXPECT_FALSE(dark->state().checked);
    choice.setCurrent(QStringLiteral("dark"));
    EXPECT_TRUE(dark->state().checked);
    EXPECT_FALSE(light->state().checked);
    // A click asks the same way, and leaves the marks to the owner.
    asked.clear();
    choice.segment(QStringLiteral("light"))->click();
    EXPECT_EQ(asked, QStringLiteral("light"));
    EXPECT_TRUE(dark->state().checked);
}

TEST(AccessibleControlsTest, TheGeneratorsModesTellWhichIsChosen) {
    qtApp();
    crypto::DefaultCryptoBackend backend;
    GeneratorSheet sheet(backend, nullptr);
    WidgetDriver::pump();
    QAbstractButton* random = WidgetDriver::button(&sheet, QStringLiteral("Random"));
    QAbstractButton* words = WidgetDriver::button(&sheet, QStringLiteral("Words"));
    ASSERT_NE(random, nullptr);
    ASSERT_NE(words, nullptr);
    EXPECT_EQ(reader(random)->role(), QAccessible::RadioButton);
    EXPECT_TRUE(reader(random)->state().checked);
    EXPECT_FALSE(reader(words)->state().checked);
    words->click();
    WidgetDriver::pump();
    EXPECT_TRUE(reader(words)->state().checked);
    EXPECT_FALSE(reader(random)->state().checked);
}

TEST(AccessibleControlsTest, GlyphsAndIconButtonsAreNamed) {
    qtApp();
    // The field composer's tag before the name.
    FieldComposer composer(QString(), {.picked = [](const domain::SecretKeyType&) {},
                                       .chosen = [](const QString&) {},
                                       .closed = [] {},
                                       .textChanged = [](const QString&) {},
                                       .isTaken = [](const QString&) { return false; }});
    for (QToolButton* button : composer.nameField()->findChildren<QToolButton*>()) {
        EXPECT_EQ(reader(button)->text(QAccessible::Name), QStringLiteral("Field name"));
    }
    EXPECT_FALSE(composer.nameField()->findChildren<QToolButton*>().isEmpty());

    // The video player's seek bar.
    MediaPlayerView player(QStringLiteral("http://127.0.0.1:9/none"), false);
    QSlider* seek = player.findChild<QSlider*>();
    ASSERT_NE(seek, nullptr);
    EXPECT_EQ(reader(seek)->text(QAccessible::Name), QStringLiteral("Position"));
}

// The PIN pad's dots are all a sighted user has of the entry: a screen reader hears how
// many digits are in, on the dots and on the key the keyboard is on.
TEST(AccessibleControlsTest, ThePinPadTellsHowManyDigitsAreIn) {
    qtApp();
    PinPad pad;
    EXPECT_EQ(reader(pad.dots())->text(QAccessible::Name), QStringLiteral("No digits entered"));
    QTest::keyClicks(&pad, QStringLiteral("1"));
    EXPECT_EQ(reader(pad.dots())->text(QAccessible::Name), QStringLiteral("1 digit entered"));
    QTest::keyClicks(&pad, QStringLiteral("234"));
    EXPECT_EQ(reader(pad.dots())->text(QAccessible::Name), QStringLiteral("4 digits entered"));
    EXPECT_EQ(reader(pad.key(QStringLiteral("7")))->text(QAccessible::Description), QStringLiteral("4 digits entered"));
    // A press through accessibility clicks as a held-down key does, a moment later.
    reader(pad.key(PinPad::kDelete))->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(test::WidgetDriver::waitUntil(
        [&] { return reader(pad.dots())->text(QAccessible::Name) == QStringLiteral("3 digits entered"); }));
    pad.clear();
    EXPECT_EQ(reader(pad.dots())->text(QAccessible::Name), QStringLiteral("No digits entered"));
}

// A document's body as a reader meets it: a PDF tells which page shows and that page's
// text; a file with no preview names its icon in words.
TEST(AccessibleControlsTest, DocumentsAreReadInWords) {
    qtApp();
    MediaAttachment file;
    file.mime = "application/octet-stream";
    file.fileName = "backup.bin";
    DocumentView card(file, Bytes{1, 2, 3});
    for (QLabel* label : card.findChildren<QLabel*>()) {
        const QString name = reader(label)->text(QAccessible::Name);
        EXPECT_FALSE(test::hasPrivateGlyph(name))
            << label->objectName().toStdString();
    }

    if (!PdfThumbnail::rendersPages()) GTEST_SKIP() << "this build shows no PDF pages";
    MediaAttachment pdf;
    pdf.mime = "application/pdf";
    pdf.fileName = "policy.pdf";
    DocumentView pages(pdf, a4Pdf());
    auto* view = pages.findChild<QWidget*>(QStringLiteral("pdfPages"));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(reader(view)->text(QAccessible::Name), QStringLiteral("PDF document"));
    const QString description = reader(view)->text(QAccessible::Description);
    EXPECT_TRUE(description.startsWith(QStringLiteral("Page 1 of 1"))) << description.toStdString();
    EXPECT_TRUE(description.contains(QStringLiteral("Insurance policy"))) << description.toStdString();
}

}  // namespace
}  // namespace ostrel::test
