#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemModelTester>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPaintEvent>
#include <QRegion>
#include <QSignalSpy>
#include <QTest>

#include "application/core/async/detach.h"
#include "application/features/search/controller/vault_search.h"
#include "application/features/search/view/search_hit_model.h"
#include "application/features/search/view/search_sheet.h"
#include "application/shared/secret_ui.h"
#include "domain/keys/key_types.h"
#include "tests/application/features/secret/secret_screen_fixture.h"
#include "tests/support/qt/held_pool.h"
#include "tests/support/qt/painted_region.h"

namespace ostrel::test {
namespace {

using crypto::NodeType;
using domain::KeyTypes;
using namespace std::chrono_literals;

class SearchSheetTest : public SecretScreenTest {
protected:
    // Whether the sheet opened last has closed: a member, as the sheet may close only when
    // the window goes after the test's body has returned.
    bool closed = false;

    SearchSheet* open() {
        auto run = [](QWidget* anchor, VaultTree* tree, bool& closed) -> QCoro::Task<> {
            QCoro::Task<void> shown = showSearchSheet(anchor, tree);
            co_await std::move(shown);
            closed = true;
        };
        detach(root, run(root, tree.get(), closed));
        return sheet<SearchSheet>();
    }
    // Adds `logins` secrets "Login 0".. at the top level.
    void addLogins(int logins) {
        for (int i = 0; i < logins; ++i) add("Login " + std::to_string(i), NodeType::secret, home);
        runTask(tree->reload());
    }
    // The sheet over `logins` secrets, shown and settled (it opens the whole tree once).
    SearchSheet* openOverLogins(int logins) {
        addLogins(logins);
        SearchSheet* sheet = open();
        if (!WidgetDriver::waitUntil([&] { return sheet->isVisible(); })) return nullptr;
        WidgetDriver::pump(20ms);
        return sheet;
    }
    // The titles the list shows, top to bottom.
    static QStringList shownTitles(SearchSheet* sheet) {
        QStringList titles;
        if (!sheet->hitList()->isVisible()) return titles;
        for (int row = 0; row < sheet->hitModel()->rowCount(); ++row)
            titles << sheet->hitModel()->index(row).data().toString();
        return titles;
    }
    static bool saysNoMatch(SearchSheet* sheet, const QString& text) {
        auto* label = sheet->findChild<QLabel*>("noMatch");
        return label && label->isVisible() && label->text() == text;
    }
};

TEST_F(SearchSheetTest, FindsSealedItemsByLabelAndRevealsThePickedOne) {
    const OpenNode folder = add("Cards", NodeType::folder, home);
    const OpenNode visa = add("Visa", NodeType::secret, folder);
    repo->treeWriter().updateNode({domain::SecretField("f0", KeyTypes::byId("card_number"), "4111111111111111")},
                                  *storedAs(*services->current, visa.id), {});
    add("Card drawer", NodeType::secret, home);
    runTask(tree->reload());

    SearchSheet* sheet = open();
    ASSERT_NE(sheet, nullptr);
    QAbstractItemModelTester tester(sheet->hitModel(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_NE(button(sheet, "Email address"), nullptr);  // the chips while empty

    // By title first (the folder and the drawer), then the card by its field's label; the
    // folder's line shows a folder.
    sheet->field()->setText("card");
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return shownTitles(sheet).size() == 3; }));
    EXPECT_EQ(shownTitles(sheet), (QStringList{"Cards", "Card drawer", "Visa"}));
    SearchHitModel* hits = sheet->hitModel();
    EXPECT_EQ(hits->index(0).data(SearchHitModel::SubtitleRole).toString(), "Top level");
    EXPECT_EQ(hits->index(0).data(SearchHitModel::GlyphRole).toUInt(), uint(glyph::kFolder));
    EXPECT_EQ(hits->index(1).data(SearchHitModel::GlyphRole).toUInt(), uint(glyph::kDocument));
    EXPECT_EQ(hits->index(2).data(SearchHitModel::SubtitleRole).toString(), "Cards \u00b7 matched Card number");

    sheet->field()->setText("4111");
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return saysNoMatch(sheet, "Nothing matches \"4111\""); }));
    EXPECT_FALSE(sheet->hitList()->isVisible());
    sheet->field()->setText("  ");
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return saysNoMatch(sheet, "Nothing matches \"  \""); }));
    EXPECT_EQ(button(sheet, "Email address"), nullptr);  // the chips are hidden

    // Down from the field, then Enter, opens the hit and reveals it in the tree.
    sheet->field()->setText("visa");
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return shownTitles(sheet) == QStringList{"Visa"}; }));
    QTest::keyClick(sheet->field(), Qt::Key_Down);
    EXPECT_TRUE(sheet->hitList()->hasFocus());
    QTest::keyClick(sheet->hitList(), Qt::Key_Return);
    WidgetDriver::waitUntil([&] { return closed; });
    EXPECT_TRUE(closed);
    EXPECT_TRUE(tree->expanded().contains(folder.id));
}

// Each keystroke replaces the hits once, when its query answers, however many there are;
// a click on a line opens it.
TEST_F(SearchSheetTest, AKeystrokeReplacesTheHitsOnceAndAClickOpensOne) {
    SearchSheet* sheet = openOverLogins(60);
    ASSERT_NE(sheet, nullptr);
    QSignalSpy resets(sheet->hitModel(), &QAbstractItemModel::modelReset);
    QTest::keyClick(sheet->field(), Qt::Key_L);
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return shownTitles(sheet).size() == 60; }));
    WidgetDriver::pump(20ms);
    EXPECT_EQ(resets.count(), 1);
    QTest::keyClick(sheet->field(), Qt::Key_O);
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return resets.count() >= 2; }));
    WidgetDriver::pump(20ms);
    EXPECT_EQ(resets.count(), 2);
    // Only the lines on screen are painted: the list holds no widget per hit.
    EXPECT_TRUE(sheet->hitList()->viewport()->findChildren<QWidget*>().isEmpty());

    QListView* list = sheet->hitList();
    const QModelIndex third = sheet->hitModel()->index(2);
    const std::string picked = sheet->hitModel()->hit(2).nodeId;
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualRect(third).center());
    WidgetDriver::waitUntil([&] { return closed; });
    EXPECT_TRUE(closed);
    EXPECT_EQ(tree->state().revealTarget(), std::optional<std::string>(picked));
}

// The rows of many hits are placed a screen at a time over a few turns: once the keystroke
// has shown them, the keyboard still reaches the last one, shown whole, and Enter opens it.
TEST_F(SearchSheetTest, TheKeyboardReachesTheLastOfManyHitsShownWhole) {
    SearchSheet* sheet = openOverLogins(250);
    ASSERT_NE(sheet, nullptr);
    QTest::keyClick(sheet->field(), Qt::Key_L);
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return shownTitles(sheet).size() == 250; }));
    WidgetDriver::pump(20ms);
    QListView* list = sheet->hitList();
    QTest::keyClick(sheet->field(), Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_End);
    const QModelIndex last = sheet->hitModel()->index(249);
    EXPECT_EQ(list->currentIndex(), last);
    // The whole line shows beside the scroll bar, not partly under it.
    const QRect line = list->visualRect(last);
    EXPECT_TRUE(list->viewport()->rect().contains(line))
        << line.width() << "x" << line.height() << "+" << line.x() << "+" << line.y() << " in "
        << list->viewport()->width() << "x" << list->viewport()->height();
    const std::string picked = sheet->hitModel()->hit(249).nodeId;
    QTest::keyClick(list, Qt::Key_Return);
    WidgetDriver::waitUntil([&] { return closed; });
    EXPECT_EQ(tree->state().revealTarget(), std::optional<std::string>(picked));
}

// The index over the titles and labels is made on a worker as the sheet opens, not on the
// loop by the first keystroke (at ten thousand items that held the loop for a frame or
// two): while the workers are held the loop makes none, and once made a keystroke shows
// its hits in its own turn.
TEST_F(SearchSheetTest, TheIndexIsMadeOnAWorkerBeforeTheFirstKeystroke) {
    addLogins(60);
    runTask(tree->openAll());
    runTask(tree->selection().searchNodes());  // the corpus is there: only the index is left to make

    std::optional<HeldPool> pool(std::in_place);
    SearchSheet* sheet = open();
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return sheet->isVisible(); }));
    WidgetDriver::pump(50ms);
    EXPECT_EQ(sheet->search()->index(), nullptr);
    pool.reset();
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return sheet->search()->index() != nullptr; }));

    QTest::keyClick(sheet->field(), Qt::Key_L);
    EXPECT_EQ(sheet->hitModel()->rowCount(), 60);
    EXPECT_TRUE(sheet->hitList()->isVisibleTo(sheet));
}

// A letter typed before the index is made waits for the same index as the sheet's own
// preparing, and both go on in one turn: the hits are matched and shown once, not once for
// the keystroke and again for the sheet (at 100,000 items the second pass held that turn
// past a frame).
TEST_F(SearchSheetTest, ALetterTypedWhileTheIndexIsMadeIsAnsweredOnce) {
    addLogins(60);
    runTask(tree->openAll());
    runTask(tree->selection().searchNodes());

    std::optional<HeldPool> pool(std::in_place);
    SearchSheet* sheet = open();
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return sheet->isVisible(); }));
    QSignalSpy resets(sheet->hitModel(), &QAbstractItemModel::modelReset);
    QTest::keyClick(sheet->field(), Qt::Key_L);
    WidgetDriver::pump(50ms);
    EXPECT_EQ(resets.count(), 0);
    pool.reset();
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return shownTitles(sheet).size() == 60; }));
    WidgetDriver::pump(50ms);
    EXPECT_EQ(resets.count(), 1);
}

// Over a large vault a letter is matched on a worker, not in the keystroke's turn (one
// letter over 100,000 items held the loop for 6-14 ms), and a letter typed while the one
// before it is matched is the one whose hits are shown.
TEST_F(SearchSheetTest, OverALargeVaultLettersAreMatchedOnAWorkerAndTheNewestIsShown) {
    addLogins(60);
    runTask(tree->openAll());
    SearchSheet* sheet = open();
    sheet->search()->setMatchInPlaceMost(10);
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return sheet->search()->index() != nullptr; }));
    QSignalSpy resets(sheet->hitModel(), &QAbstractItemModel::modelReset);

    std::optional<HeldPool> pool(std::in_place);
    QTest::keyClick(sheet->field(), Qt::Key_L);
    WidgetDriver::pump(50ms);
    EXPECT_EQ(resets.count(), 0);
    QTest::keyClick(sheet->field(), Qt::Key_X);
    pool.reset();
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return saysNoMatch(sheet, "Nothing matches \"lx\""); }));
    WidgetDriver::pump(50ms);
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(sheet->hitModel()->rowCount(), 0);

    // Back to one letter: its 60 hits.
    QTest::keyClick(sheet->field(), Qt::Key_Backspace);
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return shownTitles(sheet).size() == 60; }));
}

// The sheet opens as tall as its hits will take and inside the window, and the first
// letter shows them without placing it again: a sheet that grew then repainted the window
// behind it a second time, in the frame after the hits.
TEST_F(SearchSheetTest, TheFirstLetterShowsTheHitsWhereTheSheetAlreadyIs) {
    SearchSheet* sheet = openOverLogins(30);
    ASSERT_NE(sheet, nullptr);
    const QRect opened = sheet->geometry();
    EXPECT_TRUE(sheet->parentWidget()->rect().contains(opened));
    EXPECT_GE(opened.height(), sheet->hitList()->sizeHint().height());

    QTest::keyClick(sheet->field(), Qt::Key_L);
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return shownTitles(sheet).size() == 30; }));
    WidgetDriver::pump(20ms);
    EXPECT_EQ(sheet->geometry(), opened);
}

// New hits repaint the list alone: the panel below it (and so the window behind the
// sheet) is not painted again where the list lies.
TEST_F(SearchSheetTest, NewHitsRepaintTheListNotThePanelBelowIt) {
    SearchSheet* sheet = openOverLogins(30);
    ASSERT_NE(sheet, nullptr);
    QTest::keyClick(sheet->field(), Qt::Key_L);
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return shownTitles(sheet).size() == 30; }));
    WidgetDriver::pump(20ms);

    PaintedRegion panel(sheet);
    PaintedRegion list(sheet->hitList()->viewport());
    QTest::keyClick(sheet->field(), Qt::Key_O);
    WidgetDriver::pump(50ms);
    const QRect listOnPanel(sheet->hitList()->viewport()->mapTo(sheet, QPoint(0, 0)),
                            sheet->hitList()->viewport()->size());
    EXPECT_FALSE(list.painted.isEmpty());
    EXPECT_FALSE(panel.painted.intersects(listOnPanel));
}

// Typing repaints what changed inside the sheet and nothing behind it: the first letter
// swaps the chips for the hits and shows the clear button, the next ones change the field
// and the hits. Behind the sheet lie the scrim's layer, the window's backdrop and the
// tree's rows; painting them again on a keystroke cost more than the hits themselves.
TEST_F(SearchSheetTest, TypingRepaintsNothingBehindTheSheet) {
    SearchSheet* sheet = openOverLogins(30);
    ASSERT_NE(sheet, nullptr);

    QWidget* behindSheet = SheetHost::of(sheet)->content();
    PaintedRegion window(behindSheet);
    PaintedRegion layer(sheet->parentWidget());
    PaintedRegion panel(sheet);
    PaintedRegion list(sheet->hitList()->viewport());
    PaintedRegion field(sheet->field());
    QTest::keyClick(sheet->field(), Qt::Key_L);
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return shownTitles(sheet).size() == 30; }));
    WidgetDriver::pump(50ms);
    QTest::keyClick(sheet->field(), Qt::Key_O);
    WidgetDriver::pump(50ms);
    EXPECT_FALSE(list.painted.isEmpty());
    EXPECT_FALSE(field.painted.isEmpty());
    EXPECT_TRUE(layer.painted.isEmpty()) << layer.painted.boundingRect().width() << "x"
                                         << layer.painted.boundingRect().height();
    EXPECT_TRUE(panel.painted.isEmpty());
    QWidget* top = sheet->window();
    const QRect underTheField(behindSheet->mapFrom(top, sheet->field()->mapTo(top, QPoint(0, 0))), sheet->field()->size());
    EXPECT_FALSE(window.painted.intersects(underTheField));
}

}  // namespace
}  // namespace ostrel::test
