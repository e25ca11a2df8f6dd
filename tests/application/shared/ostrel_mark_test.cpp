#include "application/shared/ostrel_mark.h"

#include "tests/support/qt/qt_app.h"
#include "tests/support/qt/sight.h"
#include "tests/support/qt/widget_driver.h"

#include <QHBoxLayout>
#include <QImage>
#include <QPainter>
#include <QtMath>
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace ostrel {
namespace {

QImage drawn(QSize size, double progress) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    OstrelMarkPainter::paint(painter, QRectF(QPointF(0, 0), QSizeF(size)), Qt::black, progress);
    return image;
}

bool inked(const QImage& image, QPointF designPoint, double unit = 1.0, QPointF origin = {}) {
    const QPoint p = (origin + designPoint * unit).toPoint();
    return image.pixelColor(p).alpha() > 200;
}

int inkedPixels(const QImage& image) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) count += image.pixelColor(x, y).alpha() > 0;
    }
    return count;
}

TEST(OstrelMarkTest, DrawsInPhasesFromNothingToTheFinishedMark) {
    test::qtApp();
    EXPECT_EQ(inkedPixels(drawn(QSize(100, 100), 0.0)), 0);

    // At 0.3 only the trunk, most of its length.
    const QImage early = drawn(QSize(100, 100), 0.3);
    EXPECT_TRUE(OstrelMarkPainter::crown(0.3).isEmpty());
    EXPECT_TRUE(inked(early, {50, 85}));
    EXPECT_TRUE(inked(early, {50, 66}));
    EXPECT_FALSE(inked(early, {50, 33}));

    // The crown's circles appear one after another; the keyhole opens last.
    EXPECT_TRUE(OstrelMarkPainter::crown(0.32).contains(QPointF(50, 33)));
    EXPECT_FALSE(OstrelMarkPainter::crown(0.32).contains(QPointF(17, 51)));
    EXPECT_TRUE(OstrelMarkPainter::crown(0.7).contains(QPointF(50, 34)));
    EXPECT_FALSE(OstrelMarkPainter::crown(1.0).contains(QPointF(50, 34)));  // the keyhole

    const QImage full = drawn(QSize(100, 100), 1.0);
    EXPECT_TRUE(inked(full, {17, 51}));
    EXPECT_TRUE(inked(full, {83, 51}));
    EXPECT_FALSE(inked(full, {50, 34}));
    EXPECT_TRUE(inked(OstrelMarkPainter::crown(0.6).contains(QPointF(40, 58)) ? full : QImage(), {40, 58}));
    EXPECT_FALSE(inked(full, {40, 62}));  // the crown is cut flat at 60
    EXPECT_TRUE(inked(full, {50, 70}));
    EXPECT_TRUE(OstrelMarkPainter::keyhole(0.0).isEmpty());
}

TEST(OstrelMarkTest, ANonSquareCanvasCentresTheBoxOnTheShorterSide) {
    test::qtApp();
    const QImage wide = drawn(QSize(300, 100), 1.0);
    EXPECT_TRUE(inked(wide, {50, 70}, 1.0, {100, 0}));
    EXPECT_FALSE(inked(wide, {50, 70}, 1.0, {0, 0}));
    const QImage tall = drawn(QSize(50, 150), 1.0);
    EXPECT_TRUE(inked(tall, {17, 51}, 0.5, {0, 50}));
}

// The lockup as the first-run page builds it up: each stage draws more of the mark, the
// word stays out until the mark is nearly done and then reads clearly on the window.
TEST(OstrelMarkTest, TheLockupDrawsMoreAtEachStageAndItsWordComesLastAndReadable) {
    test::qtApp();
    constexpr int kSize = 96;
    const std::vector<double> stages{0.2, 0.45, 0.6, 0.8, 0.9, 1.0};
    QWidget row;
    auto* layout = new QHBoxLayout(&row);
    std::vector<OstrelLockup*> lockups;
    for (double progress : stages) {
        lockups.push_back(new OstrelLockup(kSize, progress));
        layout->addWidget(lockups.back());
    }
    row.setAutoFillBackground(true);
    test::WidgetDriver::show(row);
    const QImage image = row.grab().toImage();
    const QColor window = row.palette().color(QPalette::Window);
    const double scale = image.devicePixelRatio();

    // Pixels of a part of the row that differ from the window, and the best contrast among them.
    const auto ink = [&](QRect area) {
        int count = 0;
        double contrast = 1;
        const QRect pixels(QPoint(qFloor(area.left() * scale), qFloor(area.top() * scale)),
                           QSize(qCeil(area.width() * scale), qCeil(area.height() * scale)));
        for (int y = pixels.top(); y <= pixels.bottom() && y < image.height(); ++y) {
            for (int x = pixels.left(); x <= pixels.right() && x < image.width(); ++x) {
                const QColor seen = image.pixelColor(x, y);
                if (seen.rgb() == window.rgb()) continue;
                ++count;
                contrast = std::max(contrast, test::contrastRatio(seen, window));
            }
        }
        return std::pair{count, contrast};
    };
    int lastMark = 0;
    for (std::size_t i = 0; i < stages.size(); ++i) {
        SCOPED_TRACE(stages[i]);
        const QRect lockup = lockups[i]->geometry();
        const QRect mark(lockup.topLeft(), QSize(lockup.width(), kSize));
        const QRect word(QPoint(lockup.left(), lockup.top() + kSize + 1), lockup.bottomRight());
        // The trunk and the crown's circles come one after another; from 0.6 on the crown
        // is cut flat and the keyhole opens, so the ink only has to stay.
        const int markInk = ink(mark).first;
        if (stages[i] <= 0.6) {
            EXPECT_GT(markInk, lastMark);
        } else {
            EXPECT_GT(markInk, lastMark * 3 / 4);
        }
        lastMark = markInk;
        const auto [wordInk, wordContrast] = ink(word);
        if (stages[i] < 0.82) {
            EXPECT_EQ(wordInk, 0);
        } else {
            EXPECT_GT(wordInk, 0);
        }
        if (stages[i] == 1.0) {
            EXPECT_GE(wordContrast, 4.5);
        }
    }
    test::lookAt(row, QStringLiteral("mark_progress"), {.backdrop = false});
}

}  // namespace
}  // namespace ostrel
