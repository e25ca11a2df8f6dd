#include "application/shared/haptics.h"
#include "application/shared/pattern_lock.h"
#include "application/theme/ostrel_theme.h"

#include "tests/support/qt/qt_app.h"
#include "tests/support/qt/sight.h"
#include "tests/support/qt/widget_driver.h"

#include <QApplication>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <vector>

namespace ostrel {
namespace {

using test::WidgetDriver;

class PatternLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::qtApp();
        Haptics::setPlatformClick([this] { ++clicks; });
        WidgetDriver::show(lock);
    }
    void TearDown() override { Haptics::setPlatformClick({}); }

    // A drag through the centres of the given dots.
    void drawThrough(const std::vector<int>& dots) {
        QList<QPointF> points;
        for (int dot : dots) points.append(lock.centre(dot));
        WidgetDriver::drag(&lock, points);
    }

    QApplication& app = test::qtApp();  // before any widget
    PatternLock lock{4, 280, 500};
    int clicks = 0;
};

TEST_F(PatternLockTest, DragSequencesAndTheirTexts) {
    struct Row {
        std::vector<int> through;
        QString text;  // empty: too short, cleared without a callback
        int clicks;
    };
    const std::vector<Row> table{
        {{0, 6, 8}, "03678", 3},     // the middle-left and bottom-middle dots are passed over
        {{0, 8, 5, 2}, "04852", 4},  // 0 to 8 crosses the centre
        {{2, 6, 3, 1}, "24631", 4},
        {{0, 7, 2, 5}, "0725", 4},    // a knight's move adds nothing in between
        {{0, 1, 2}, "", 3},           // three dots: too few
        {{4, 0, 8, 6, 3}, "408763", 5},  // 0 to 8 passes over 4, already taken: not taken twice
        {{0, 1, 0, 3, 4}, "0134", 4},   // returning to a dot adds nothing and does not click
        {{0, 2, 8, 6}, "0125876", 4},  // round the edge: each side passes over its middle dot
    };
    for (const Row& row : table) {
        QSignalSpy completed(&lock, &PatternLock::completed);
        clicks = 0;
        drawThrough(row.through);
        if (row.text.isEmpty()) {
            EXPECT_EQ(completed.count(), 0);
            EXPECT_TRUE(lock.selected().empty());
        } else {
            ASSERT_EQ(completed.count(), 1) << row.text.toStdString();
            EXPECT_EQ(completed.first().first().toString(), row.text);
        }
        EXPECT_EQ(clicks, row.clicks) << row.text.toStdString();
    }
}

TEST_F(PatternLockTest, HitTestAndPassedOverDots) {
    const QPointF topLeft = lock.centre(0);
    EXPECT_EQ(topLeft, QPointF(70, 70));
    EXPECT_EQ(lock.centre(8), QPointF(210, 210));
    EXPECT_EQ(lock.dotAt(topLeft - QPointF(26.5, 0)), 0);
    EXPECT_EQ(lock.dotAt(topLeft - QPointF(26.6, 0)), std::nullopt);  // exactly the radius away
    EXPECT_EQ(lock.dotAt(topLeft - QPointF(0, 26.6)), std::nullopt);
    EXPECT_EQ(lock.dotAt(QPointF(105, 70)), std::nullopt);  // the strip between two dots
    EXPECT_EQ(lock.dotAt(QPointF(140 + 18.7, 140 + 18.7)), 4);

    struct Row {
        int a, b;
        std::optional<int> over;
    };
    const std::vector<Row> table{{0, 2, 1},  {2, 0, 1}, {0, 6, 3},           {0, 8, 4},           {2, 6, 4},
                                 {6, 2, 4},  {8, 0, 4}, {3, 5, 4},           {1, 7, 4},           {0, 7, std::nullopt},
                                 {0, 5, std::nullopt},  {0, 1, std::nullopt}, {0, 4, std::nullopt}, {1, 6, std::nullopt}};
    for (const Row& row : table) EXPECT_EQ(PatternLock::dotBetween(row.a, row.b), row.over) << row.a << "->" << row.b;
}

TEST_F(PatternLockTest, ACompletedPatternHoldsFadesAndClears) {
    drawThrough({0, 1, 2, 5});
    EXPECT_EQ(lock.selected().size(), 4u);
    EXPECT_FALSE(lock.isFading());
    EXPECT_TRUE(WidgetDriver::waitUntil([&] { return lock.isFading(); }));
    EXPECT_EQ(lock.selected().size(), 4u) << "the drawing fades out before it clears";
    EXPECT_TRUE(WidgetDriver::waitUntil([&] { return lock.selected().empty(); }));
    EXPECT_FALSE(lock.isFading());
    EXPECT_TRUE(WidgetDriver::waitUntil([&] { return lock.drawingOpacity() == 1.0; }));

    // A new drag during the hold starts afresh.
    drawThrough({0, 1, 2, 5});
    drawThrough({6, 7, 8, 5});
    EXPECT_EQ(lock.selected(), (std::vector<int>{6, 7, 8, 5}));
}

TEST_F(PatternLockTest, ADisabledGridIgnoresDrags) {
    QSignalSpy completed(&lock, &PatternLock::completed);
    lock.setEnabled(false);
    drawThrough({0, 1, 2, 5, 8});
    EXPECT_EQ(completed.count(), 0);
    EXPECT_TRUE(lock.selected().empty());
    EXPECT_EQ(clicks, 0);
}

TEST_F(PatternLockTest, TheKeyboardDrawsAPatternToo) {
    QSignalSpy completed(&lock, &PatternLock::completed);
    auto keys = [&](std::initializer_list<Qt::Key> pressed) {
        for (Qt::Key key : pressed) QTest::keyClick(&lock, key);
    };
    // The cursor starts on the top-left dot; two steps down pass over the middle-left one.
    keys({Qt::Key_Space, Qt::Key_Down, Qt::Key_Down, Qt::Key_Space, Qt::Key_Right, Qt::Key_Space, Qt::Key_Return});
    ASSERT_EQ(completed.count(), 1);
    EXPECT_EQ(completed.takeFirst().first().toString(), QStringLiteral("0367"));
    EXPECT_EQ(lock.cursor(), 7);

    // The digits take dots directly (1 at the top left); Escape starts again.
    keys({Qt::Key_5, Qt::Key_1, Qt::Key_Escape});
    EXPECT_TRUE(lock.selected().empty());
    keys({Qt::Key_1, Qt::Key_2, Qt::Key_3, Qt::Key_Return});  // three dots: too few, cleared
    EXPECT_TRUE(lock.selected().empty());
    keys({Qt::Key_9, Qt::Key_5, Qt::Key_1, Qt::Key_2, Qt::Key_Enter});
    ASSERT_EQ(completed.count(), 1);
    EXPECT_EQ(completed.takeFirst().first().toString(), QStringLiteral("8401"));

    lock.setEnabled(false);
    keys({Qt::Key_4, Qt::Key_5, Qt::Key_6, Qt::Key_3, Qt::Key_Return});
    EXPECT_EQ(completed.count(), 0);
}

TEST(PatternLockScreens, Screenshots) {
    test::qtApp();
    for (const bool dark : {false, true}) {
        OstrelTheme::apply(OstrelTheme::forAccent(QString(), dark));
        QWidget frame;
        frame.setAutoFillBackground(true);
        auto* layout = new QVBoxLayout(&frame);
        auto* lock = new PatternLock(4, 280, 60000);
        layout->addWidget(lock);
        WidgetDriver::show(frame);
        // Mid-drag: three dots taken and the rubber band reaching towards the fourth.
        QTest::mousePress(lock, Qt::LeftButton, Qt::NoModifier, lock->centre(0).toPoint());
        for (QPointF to : {lock->centre(3), lock->centre(6), lock->centre(7), QPointF(178, 100)}) {
            QMouseEvent move(QEvent::MouseMove, to, lock->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(lock, &move);
        }
        test::lookAt(frame, dark ? QStringLiteral("pattern_lock_dark") : QStringLiteral("pattern_lock_light"), {.backdrop = false});
        QTest::mouseRelease(lock, Qt::LeftButton, Qt::NoModifier, QPoint(178, 100));
    }
    OstrelTheme::apply(OstrelTheme::lightWith(OstrelColors::light()));
}

}  // namespace
}  // namespace ostrel
