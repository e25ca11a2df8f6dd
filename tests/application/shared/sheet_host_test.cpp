#include "application/shared/sheet_host.h"

#include "application/core/async/detach.h"
#include "tests/support/qt/painted_region.h"
#include "tests/support/qt/qt_app.h"
#include "tests/support/qt/widget_driver.h"

#include <QApplication>
#include <QLineEdit>
#include <QPaintEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

namespace ostrel::sheet_host_test {

using namespace std::chrono_literals;
using test::PaintedRegion;
using test::WidgetDriver;

// What a sheet's opener gets: nothing yet (outer empty), or its answer.
using Reply = std::optional<std::optional<QString>>;
Reply answered(std::optional<QString> value) { return Reply(std::in_place, std::move(value)); }

// A sheet with a field and a button that answers what the field holds.
class NameSheet : public Sheet {
public:
    NameSheet() {
        auto* layout = new QVBoxLayout(this);
        field = new QLineEdit(this);
        field->setObjectName(QStringLiteral("name"));
        layout->addWidget(field);
        auto* save = new QPushButton(QStringLiteral("Save"), this);
        layout->addWidget(save);
        connect(save, &QPushButton::clicked, this, [this] { answer(field->text()); });
    }
    QLineEdit* field = nullptr;
};

class SheetHostTest : public ::testing::Test {
public:
    void SetUp() override {
        test::qtApp();
        page = new QWidget;
        below = new QLineEdit(page);
        host = std::make_unique<SheetHost>(page);
        WidgetDriver::show(*host, QSize(640, 480));
        host->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(host.get()));
        below->setFocus();
    }

    // Opens a name sheet from `anchor` and keeps its answer, once it answers.
    NameSheet* open(QWidget* anchor, Reply& answer) {
        auto* sheet = new NameSheet;
        auto run = [](QWidget* anchor, Sheet* sheet, Reply& answer) -> QCoro::Task<> {
            QCoro::Task<std::optional<QString>> shown = showSheet<QString>(anchor, sheet);
            answer = co_await std::move(shown);
        };
        detach(nullptr, run(anchor, sheet, answer));
        WidgetDriver::pump();
        return sheet;
    }

    // Whether what the window shows (its backing store, as the offscreen screen hands it
    // over) is what painting the whole window afresh gives: nothing left over from before.
    bool showsWhatAFreshPaintGives() const {
        const QImage shown = host->screen()->grabWindow(host->winId()).toImage().convertToFormat(QImage::Format_RGB32);
        const QImage fresh = host->grab().toImage().convertToFormat(QImage::Format_RGB32);
        return !shown.isNull() && shown == fresh;
    }

    QWidget* page = nullptr;
    QLineEdit* below = nullptr;
    std::unique_ptr<SheetHost> host;
};

TEST_F(SheetHostTest, ASheetAnswersOrIsDismissedAndFocusReturns) {
    struct Row {
        const char* how;
        std::function<void(SheetHostTest&, NameSheet*)> close;
        std::optional<QString> answer;
    };
    const std::vector<Row> rows{
        {"Save",
         [](SheetHostTest&, NameSheet* sheet) {
             WidgetDriver::type(sheet->field, QStringLiteral("Work"));
             WidgetDriver::click(WidgetDriver::button(sheet, QStringLiteral("Save")));
         },
         QStringLiteral("Work")},
        {"Esc", [](SheetHostTest&, NameSheet* sheet) { QTest::keyClick(sheet->field, Qt::Key_Escape); }, std::nullopt},
        {"a click beside it",
         [](SheetHostTest&, NameSheet* sheet) { QTest::mouseClick(sheet->parentWidget(), Qt::LeftButton, {}, QPoint(5, 5)); },
         std::nullopt},
        {"its opener gone",
         [](SheetHostTest& t, NameSheet*) { delete t.page->findChild<QWidget*>(QStringLiteral("opener")); },
         std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.how);
        QPointer<QWidget> opener = new QWidget(page);
        opener->setObjectName(QStringLiteral("opener"));
        Reply answer;
        QPointer<NameSheet> sheet = open(opener, answer);
        ASSERT_TRUE(sheet);
        EXPECT_EQ(host->topSheet(), sheet);
        EXPECT_TRUE(sheet->isVisible());
        EXPECT_TRUE(sheet->isAncestorOf(QApplication::focusWidget()));
        // The sheet lies inside the window, above its content.
        EXPECT_TRUE(host->isAncestorOf(sheet));
        EXPECT_FALSE(sheet->isWindow());

        row.close(*this, sheet);
        WidgetDriver::pump(1ms);  // and what was deleted later
        EXPECT_EQ(answer, answered(row.answer));
        EXPECT_FALSE(sheet);
        EXPECT_EQ(host->sheetCount(), 0);
        EXPECT_EQ(QApplication::focusWidget(), below);
        delete opener.data();
    }
}

TEST_F(SheetHostTest, ASheetOpensAboveAnotherAndTabStaysInTheTopOne) {
    Reply lowerAnswer;
    Reply upperAnswer;
    NameSheet* lower = open(page, lowerAnswer);
    NameSheet* upper = open(lower->field, upperAnswer);
    EXPECT_EQ(host->sheetCount(), 2);
    EXPECT_EQ(host->topSheet(), upper);

    below->setFocus();  // as Tab would wander under the scrim
    WidgetDriver::pump();
    EXPECT_EQ(QApplication::focusWidget(), upper->field);

    upper->dismiss();
    WidgetDriver::pump();
    EXPECT_EQ(host->topSheet(), lower);
    lower->answer(QStringLiteral("Home"));
    WidgetDriver::pump();
    EXPECT_EQ(lowerAnswer, answered(QStringLiteral("Home")));
    EXPECT_EQ(upperAnswer, answered(std::nullopt));
}

// A chain of sheets (a chooser, then the sheet it chose) ends with the keyboard back on
// the page; and what took the keyboard as a sheet closed (a page it led to) keeps it.
TEST_F(SheetHostTest, TheKeyboardComesBackAfterAChainOfSheetsAndStaysWhereItWasPut) {
    Reply first;
    NameSheet* chooser = open(page, first);
    Reply second;
    NameSheet* chosen = nullptr;
    // The next sheet opens in the same turn as the first closes, with no focus to remember.
    QObject::connect(chooser, &Sheet::closed, page, [&] { chosen = open(page, second); });
    chooser->answer(QStringLiteral("Folder"));
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return chosen && chosen->isAncestorOf(QApplication::focusWidget()); }));
    chosen->answer(QStringLiteral("Work"));
    WidgetDriver::pump(1ms);
    EXPECT_EQ(host->sheetCount(), 0);
    EXPECT_EQ(QApplication::focusWidget(), below);

    auto* next = new QLineEdit(page);
    next->show();
    Reply third;
    NameSheet* sheet = open(page, third);
    sheet->answer(QStringLiteral("Secret"));
    next->setFocus();  // the editor the answer opened
    WidgetDriver::pump(1ms);
    EXPECT_EQ(QApplication::focusWidget(), next);
}

TEST_F(SheetHostTest, AWindowClosedWithSheetsOpenAnswersTheirOpenersWithNothing) {
    Reply lowerAnswer;
    Reply upperAnswer;
    QPointer<NameSheet> lower = open(page, lowerAnswer);
    QPointer<NameSheet> upper = open(lower->field, upperAnswer);

    host.reset();
    EXPECT_FALSE(lower);
    EXPECT_FALSE(upper);
    WidgetDriver::pump();
    EXPECT_EQ(lowerAnswer, answered(std::nullopt));
    EXPECT_EQ(upperAnswer, answered(std::nullopt));
}

// A sheet whose minimum height is more than its layout asks for is placed whole inside the
// window, its bottom at the margin, not hanging below the window's edge.
TEST_F(SheetHostTest, ASheetTallerThanItsHintStaysInsideTheWindow) {
    Reply answer;
    NameSheet* sheet = open(page, answer);
    ASSERT_LT(sheet->sizeHint().height(), 300);
    sheet->setMinimumHeight(300);  // placed again, as any change of its wanted size
    WidgetDriver::pump();
    EXPECT_EQ(sheet->height(), 300);
    EXPECT_TRUE(host->rect().contains(sheet->geometry()));
    // Answered while `answer` lives: left open, the sheet answered after the test, into
    // a stack the next test was using.
    sheet->dismiss();
    WidgetDriver::pump();
    EXPECT_EQ(answer, answered(std::nullopt));
}

// A sheet whose field lies on a part that paints all of itself.
class OpaquePartSheet : public Sheet {
public:
    class Part : public QWidget {
    public:
        explicit Part(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent); }

    protected:
        void paintEvent(QPaintEvent* event) override { QPainter(this).fillRect(event->rect(), Qt::white); }
    };

    OpaquePartSheet() {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(20, 20, 20, 20);
        part = new Part(this);
        layout->addWidget(part);
        field = new QLineEdit(part);
        (new QVBoxLayout(part))->addWidget(field);
        setOpaquePart(part);
    }
    QWidget* part = nullptr;
    QLineEdit* field = nullptr;
};

// Typing in a sheet's opaque part repaints nothing of the window behind it there, wherever
// the sheet is placed; once it closes, the window behind is painted again where it was.
TEST_F(SheetHostTest, ChangesInASheetsOpaquePartLeaveTheWindowBehindUnpainted) {
    auto* sheet = new OpaquePartSheet;
    Reply answer;
    detach(nullptr, [](QWidget* anchor, Sheet* sheet, Reply& answer) -> QCoro::Task<> {
        QCoro::Task<std::optional<QString>> shown = showSheet<QString>(anchor, sheet);
        answer = co_await std::move(shown);
    }(page, sheet, answer));
    WidgetDriver::pump(20ms);
    const auto partOnPage = [&] {
        return QRect(page->mapFrom(host.get(), sheet->part->mapTo(host.get(), QPoint(0, 0))), sheet->part->size());
    };

    for (const QSize size : {QSize(640, 480), QSize(800, 600)}) {
        SCOPED_TRACE(size.width());
        host->resize(size);
        WidgetDriver::pump(20ms);
        PaintedRegion behind(page);
        QTest::keyClicks(sheet->field, QStringLiteral("abc"));
        WidgetDriver::pump(20ms);
        EXPECT_FALSE(behind.painted.intersects(partOnPage()));
        EXPECT_TRUE(showsWhatAFreshPaintGives());
    }

    PaintedRegion behind(page);
    const QRect wasThere = partOnPage();
    sheet->dismiss();
    WidgetDriver::pump(20ms);
    EXPECT_TRUE(behind.painted.contains(wasThere));
    EXPECT_TRUE(showsWhatAFreshPaintGives());
    ASSERT_TRUE(answer);
}

}  // namespace ostrel::sheet_host_test
