// The standard controls as the theme draws them, read from their pixels in both themes:
// the combo box and its pop-up, and the keyboard-focus ring of icon buttons.

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "application/shared/secret_ui.h"
#include "application/theme/material_icons.h"
#include "application/theme/ostrel_theme.h"
#include "tests/support/qt/qt_app.h"
#include "tests/support/qt/sight.h"
#include "tests/support/qt/widget_driver.h"

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;

class ThemeControlsTest : public ::testing::Test {
protected:
    ThemeControlsTest() { qtApp(); }
    ~ThemeControlsTest() override { OstrelTheme::apply(OstrelTheme::forAccent(QString(), false)); }
    static void useTheme(bool dark) {
        OstrelTheme::apply(OstrelTheme::forAccent(QString(), dark));
        WidgetDriver::pump();
    }
    // Saves a picture when OSTREL_SCREENSHOTS names a folder.
    static void save(const QImage& image, const QString& name) {
        const QString folder = qEnvironmentVariable("OSTREL_SCREENSHOTS");
        if (folder.isEmpty()) return;
        QDir().mkpath(folder);
        image.save(QDir(folder).filePath(name + QStringLiteral(".png")), "PNG");
    }
};

// How far apart two equally sized pictures are, as the mean difference per channel.
double difference(const QImage& a, const QImage& b) {
    double sum = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QColor p = a.pixelColor(x, y);
            const QColor q = b.pixelColor(x, y);
            sum += std::abs(p.red() - q.red()) + std::abs(p.green() - q.green()) + std::abs(p.blue() - q.blue());
        }
    return sum / (3.0 * a.width() * a.height());
}

// A combo box keeps its rounded frame whole, with its chevron inside the frame in the
// text colour; its pop-up is an opaque card of the surface colour, not a black box, in
// either theme, with or without a compositor to blend a translucent window.
TEST_F(ThemeControlsTest, AComboAndItsPopupAreDrawnInTheThemeColours) {
    for (const bool dark : {true, false}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        useTheme(dark);
        QWidget page;
        auto* column = new QVBoxLayout(&page);
        column->setContentsMargins(40, 40, 40, 40);
        auto* combo = new QComboBox(&page);
        combo->setAccessibleName(QStringLiteral("Lock after"));
        combo->addItems({QStringLiteral("Immediately"), QStringLiteral("After 1 minute"),
                         QStringLiteral("After 5 minutes"), QStringLiteral("Never")});
        combo->setFixedWidth(320);
        column->addWidget(combo, 0, Qt::AlignLeft | Qt::AlignTop);
        WidgetDriver::show(page, QSize(1280, 720));
        const OstrelColors& c = OstrelTheme::current().colors;

        // Both top corners alike: nothing drawn over the right one.
        const QImage frame = combo->grab().toImage();
        const int corner = 14;
        const QImage left = frame.copy(0, 0, corner, corner);
        const QImage right = frame.copy(frame.width() - corner, 0, corner, corner).mirrored(true, false);
        EXPECT_LT(difference(left, right), 4) << "the right-hand corner of the frame is drawn over";
        // The chevron: text-coloured ink in the room at the right, inside the frame.
        double ink = 1;
        for (int x = frame.width() - 36; x < frame.width() - 4; ++x)
            for (int y = 4; y < frame.height() - 4; ++y)
                ink = std::max(ink, contrastRatio(frame.pixelColor(x, y), c.surfaceSunken));
        EXPECT_GE(ink, 3) << "no chevron stands out inside the frame";

        combo->showPopup();
        QWidget* popup = combo->view()->window();
        ASSERT_TRUE(WidgetDriver::waitUntil([&] { return popup->isVisible(); }));
        WidgetDriver::pump(50ms);
        EXPECT_FALSE(popup->testAttribute(Qt::WA_TranslucentBackground));
        const QImage shown = popup->grab().toImage();
        // Under the last choice, where nothing but the card shows.
        const QColor card = shown.pixelColor(shown.width() / 2, shown.height() - 3);
        EXPECT_EQ(card.alpha(), 255);
        EXPECT_EQ(card.rgb(), c.surface.rgb()) << "the pop-up is " << card.name().toStdString();
        int lit = 0;
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x) lit += qGray(shown.pixel(x, y)) > 24 ? 1 : 0;
        EXPECT_GT(lit, shown.width() * shown.height() / 4) << "the pop-up is nearly all black";

        // The window as a person sees it, the pop-up over the page.
        QImage seen = page.grab().toImage();
        QPainter painter(&seen);
        painter.drawImage(popup->mapToGlobal(QPoint(0, 0)) - page.mapToGlobal(QPoint(0, 0)), shown);
        painter.end();
        save(seen, dark ? QStringLiteral("combo-popup-dark") : QStringLiteral("combo-popup-light"));
        combo->hidePopup();
        WidgetDriver::pump();
    }
}

// An icon button reached by Tab wears a ring that stands out from the page, the dark one
// included.
TEST_F(ThemeControlsTest, AnIconButtonsFocusRingStandsOutInBothThemes) {
    for (const bool dark : {true, false}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        useTheme(dark);
        QWidget page;
        auto* column = new QVBoxLayout(&page);
        auto* field = new QLineEdit(&page);
        column->addWidget(field);
        QToolButton* copy = iconButton(MaterialIcons::kLink, QStringLiteral("Copy link"), Tone::Text, &page);
        copy->setFixedSize(40, 40);
        column->addWidget(copy);
        WidgetDriver::show(page, QSize(320, 160));
        field->setFocus();
        WidgetDriver::pump();
        const QImage before = copy->grab().toImage();
        QTest::keyClick(field, Qt::Key_Tab);
        WidgetDriver::pump();
        ASSERT_TRUE(copy->hasFocus());
        const QImage after = copy->grab().toImage();

        // The strongest change the focus made, against what lay there before.
        double ring = 1;
        for (int y = 0; y < after.height(); ++y)
            for (int x = 0; x < after.width(); ++x)
                if (after.pixel(x, y) != before.pixel(x, y))
                    ring = std::max(ring, contrastRatio(after.pixelColor(x, y), before.pixelColor(x, y)));
        EXPECT_GE(ring, 3) << "the focus ring is hard to see";
    }
}

}  // namespace
}  // namespace ostrel::test
