#include <gtest/gtest.h>

#include <QApplication>
#include <QAbstractItemModelTester>
#include <QKeyEvent>
#include <QLabel>
#include <QSignalSpy>
#include <QScrollBar>
#include <QToolButton>

#include "application/core/async/detach.h"
#include "application/features/archive/controller/archive_list.h"
#include "application/features/archive/view/archive_model.h"
#include "application/features/archive/view/archive_row_delegate.h"
#include "application/features/archive/view/archive_screen.h"
#include "application/shared/secret_ui.h"
#include "application/theme/ostrel_theme.h"
#include "tests/support/qt/sight.h"
#include "tests/application/features/secret/secret_screen_fixture.h"

namespace ostrel::test {
namespace {

using crypto::NodeType;
using namespace std::chrono_literals;

class ArchiveScreenTest : public SecretScreenTest {
protected:
    // Pushes the page and waits until its first listing is in.
    ArchiveScreen* openArchive(bool master) {
        auto* list = new ArchiveList(tree.get());
        auto* page = new ArchiveScreen(list, master);
        detach(root, navigator->push<bool>(page));
        WidgetDriver::waitUntil([&] { return list->listed(); });
        WidgetDriver::pump(10ms);
        return page;
    }
    static bool hasText(QWidget* root, const QString& text) {
        for (QLabel* label : root->findChildren<QLabel*>()) {
            if (label->isVisibleTo(root) && label->text() == text) return true;
        }
        return false;
    }
    // The line of the node, or -1.
    static int rowOf(ArchiveScreen* page, const std::string& id) {
        const ArchiveModel* model = page->model();
        for (int row = 0; row < model->rowCount(); ++row) {
            if (model->index(row).data(ArchiveModel::NodeIdRole).toString().toStdString() == id) return row;
        }
        return -1;
    }
    static QString subtitleOf(ArchiveScreen* page, const std::string& id) {
        return page->model()->index(rowOf(page, id)).data(ArchiveModel::SubtitleRole).toString();
    }
    // Clicks the painted button of a line, where a pointer would.
    static void clickPainted(ArchiveScreen* page, const std::string& id, ArchiveRowDelegate::Part part) {
        ArchiveListView* view = page->listView();
        const QModelIndex index = page->model()->index(rowOf(page, id));
        view->scrollTo(index);
        auto* delegate = qobject_cast<ArchiveRowDelegate*>(view->itemDelegate());
        WidgetDriver::click(view->viewport(), delegate->buttonRect(view->visualRect(index), part).center());
    }
    static void press(QWidget* on, Qt::Key key) {
        QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(on, &down);
        QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier);
        QApplication::sendEvent(on, &up);
    }
};

// An item archived with its folder reads where it was; one archived at the top reads
// "Archived"; the empty archive shows its explanation.
TEST_F(ArchiveScreenTest, LinesSayWhereEachItemWasArchived) {
    ArchiveScreen* page = openArchive(true);
    EXPECT_TRUE(hasText(page, ArchiveScreen::kEmptyTitle));
    EXPECT_TRUE(hasText(page, ArchiveScreen::kEmptyText));
    EXPECT_FALSE(page->listView()->isVisible());
    navigator->pop();
    WidgetDriver::pump(10ms);

    const OpenNode work = add("Work", NodeType::folder, home);
    const OpenNode inner = add("Servers", NodeType::folder, work);
    const OpenNode login = add("Old login", NodeType::secret, inner);
    const OpenNode loose = add("Loose note", NodeType::secret, home);
    runTask(tree->reload());
    runTask(tree->openAll());
    // The folder goes with everything in it, each marked archived itself.
    runTask(tree->edits().deleteEverywhere({work.id, loose.id}));

    page = openArchive(true);
    EXPECT_FALSE(hasText(page, ArchiveScreen::kEmptyTitle));
    const QString homeName = QString::fromStdString(home.payload->name);
    EXPECT_EQ(subtitleOf(page, work.id), "In " + homeName);
    EXPECT_EQ(subtitleOf(page, inner.id), "In " + homeName + " / Work");
    EXPECT_EQ(subtitleOf(page, login.id), "In " + homeName + " / Work / Servers");
    EXPECT_EQ(ArchiveModel::subtitleOf(""), "Archived");
}

// The archive is a model: a restore takes out its own line and nothing else, through the
// real buttons; cancelling the permanent deletion keeps the line; only the master purges.
TEST_F(ArchiveScreenTest, RestoreChangesOnlyItsOwnLineAndOnlyTheMasterPurges) {
    std::vector<OpenNode> items;
    for (const char* name : {"Bank", "Mail", "Router", "Shop"}) items.push_back(add(name, NodeType::secret, home));
    runTask(tree->reload());
    runTask(tree->openAll());
    std::vector<std::string> ids;
    for (const OpenNode& item : items) ids.push_back(item.id);
    runTask(tree->edits().deleteEverywhere(ids));

    ArchiveScreen* page = openArchive(true);
    QAbstractItemModelTester tester(page->model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    ASSERT_EQ(page->model()->rowCount(), 4);
    QSignalSpy resets(page->model(), &QAbstractItemModel::modelReset);
    QSignalSpy removals(page->model(), &QAbstractItemModel::rowsRemoved);

    // Cancelling the question keeps the line (Delete on the current line asks).
    const int mailRow = rowOf(page, items[1].id);
    page->listView()->setFocus();
    page->listView()->setCurrentIndex(page->model()->index(mailRow));
    press(page->listView(), Qt::Key_Delete);
    answerQuestion(false);
    WidgetDriver::pump(10ms);
    EXPECT_EQ(rowOf(page, items[1].id), mailRow);

    // The current line's real button, found by its name.
    QAbstractButton* restore = button(page, "Restore");
    ASSERT_NE(restore, nullptr);
    restore->click();
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return rowOf(page, items[1].id) < 0; }));
    // The list read again, the snack bar says so.
    EXPECT_TRUE(WidgetDriver::waitUntil([&] { return snack() == "Restored \"Mail\"."; }));
    EXPECT_FALSE(storedPayload(items[1].id).archivedAt.has_value());
    EXPECT_EQ(resets.count(), 0);
    ASSERT_EQ(removals.count(), 1);
    EXPECT_EQ(removals[0][1].toInt(), mailRow);
    EXPECT_EQ(removals[0][2].toInt(), mailRow);
    EXPECT_EQ(page->model()->rowCount(), 3);

    // A painted button of another line acts on that line alone.
    clickPainted(page, items[3].id, ArchiveRowDelegate::Part::Restore);
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return rowOf(page, items[3].id) < 0; }));
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(removals.count(), 2);
    navigator->pop();
    WidgetDriver::pump(10ms);

    // A profile session is never offered the permanent deletion.
    page = openArchive(false);
    ASSERT_GE(rowOf(page, items[0].id), 0);
    EXPECT_NE(button(page, "Restore"), nullptr);
    EXPECT_EQ(button(page, "Delete permanently"), nullptr);
    navigator->pop();
    WidgetDriver::pump(10ms);

    page = openArchive(true);
    clickPainted(page, items[0].id, ArchiveRowDelegate::Part::DeleteForever);
    answerQuestion(true);
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return rowOf(page, items[0].id) < 0; }));
    EXPECT_FALSE(storedAs(*services->current, items[0].id).has_value());
    // Enter restores the current line; the last one gone, the page says so.
    page->listView()->setFocus();
    page->listView()->setCurrentIndex(page->model()->index(rowOf(page, items[2].id)));
    press(page->listView(), Qt::Key_Return);
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return hasText(page, ArchiveScreen::kEmptyTitle); }));
    EXPECT_TRUE(runTask(tree->edits().listArchived()).empty());
}

// A folder deleted for good takes its own line at once and the lines of the archived
// items inside it once the list is read again; lines go, nothing is laid out again.
TEST_F(ArchiveScreenTest, AFolderDeletedForGoodTakesTheLinesOfWhatItHeldWithoutAReset) {
    const OpenNode work = add("Work", NodeType::folder, home);
    const OpenNode mail = add("Mail", NodeType::secret, work);
    const OpenNode bank = add("Bank", NodeType::secret, work);
    const OpenNode loose = add("Loose", NodeType::secret, home);
    runTask(tree->reload());
    runTask(tree->edits().deleteEverywhere({work.id, loose.id}));

    ArchiveScreen* page = openArchive(true);
    QAbstractItemModelTester tester(page->model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    ASSERT_EQ(page->model()->rowCount(), 4);
    QSignalSpy resets(page->model(), &QAbstractItemModel::modelReset);
    clickPainted(page, work.id, ArchiveRowDelegate::Part::DeleteForever);
    answerQuestion(true);
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return page->model()->rowCount() == 1; }));
    EXPECT_EQ(rowOf(page, work.id), -1);
    EXPECT_EQ(rowOf(page, mail.id), -1);
    EXPECT_EQ(rowOf(page, bank.id), -1);
    EXPECT_GE(rowOf(page, loose.id), 0);
    EXPECT_EQ(page->model()->rowCount(), 1);
    EXPECT_EQ(resets.count(), 0);
    EXPECT_FALSE(storedAs(*services->current, mail.id).has_value());
}

// A long archive scrolls down only: no sideways bar comes over its last line, which shows
// whole with its buttons once the list is at its end.
TEST_F(ArchiveScreenTest, ALongListScrollsToItsLastLineWithNoSidewaysBar) {
    std::vector<std::string> ids;
    for (int i = 0; i < 30; ++i) ids.push_back(add("Old login " + std::to_string(i), NodeType::secret, home).id);
    runTask(tree->reload());
    runTask(tree->edits().deleteEverywhere(ids));
    ArchiveScreen* page = openArchive(true);
    ArchiveListView* view = page->listView();
    ASSERT_EQ(page->model()->rowCount(), 30);
    ASSERT_TRUE(view->verticalScrollBar()->isVisible());

    view->scrollToBottom();
    WidgetDriver::pump(10ms);
    EXPECT_FALSE(view->horizontalScrollBar()->isVisible());
    EXPECT_EQ(view->horizontalScrollBar()->maximum(), 0);
    const QModelIndex last = page->model()->index(29);
    const QRect line = view->visualRect(last);
    EXPECT_LE(line.bottom(), view->viewport()->height());
    EXPECT_LE(line.right(), view->viewport()->width());
    auto* delegate = qobject_cast<ArchiveRowDelegate*>(view->itemDelegate());
    EXPECT_TRUE(view->viewport()->rect().contains(delegate->buttonRect(line, ArchiveRowDelegate::Part::DeleteForever)));
    // What a person sees at the foot of the list: the last line, not a bar.
    const QImage seen = view->grab().toImage();
    const QColor behind = seen.pixelColor(4, line.center().y());
    EXPECT_NE(seen.pixelColor(view->width() / 2, view->height() - 4), OstrelTheme::current().colors.borderStrong)
        << "a scroll bar's handle lies over the last line";
    EXPECT_EQ(seen.pixelColor(4, view->height() - 4), behind);
}

// The yes of "Delete for good" is the filled danger button in either theme, its label in
// the colour made to be read on it.
TEST_F(ArchiveScreenTest, TheForGoodQuestionsDeleteIsInTheDangerColours) {
    const OpenNode old = add("Old router", NodeType::secret, home);
    runTask(tree->reload());
    runTask(tree->edits().deleteEverywhere({old.id}));
    ArchiveScreen* page = openArchive(true);
    for (const bool dark : {true, false}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        OstrelTheme::apply(OstrelTheme::forAccent(QString(), dark));
        clickPainted(page, old.id, ArchiveRowDelegate::Part::DeleteForever);
        QuestionSheet* question = sheet<QuestionSheet>();
        ASSERT_NE(question, nullptr);
        QAbstractButton* yes = button(question, "Delete");
        ASSERT_NE(yes, nullptr);
        WidgetDriver::pump(10ms);
        const OstrelColors& c = OstrelTheme::current().colors;
        const QImage seen = yes->grab().toImage();
        // Above the label, inside the frame: the fill alone.
        EXPECT_EQ(seen.pixelColor(yes->width() / 2, 5).rgb(), c.danger.rgb());
        double ink = 1;
        for (int x = 0; x < seen.width(); ++x)
            ink = std::max(ink, contrastRatio(seen.pixelColor(x, seen.height() / 2), c.danger));
        EXPECT_GE(ink, 3) << "the label does not stand out from the danger fill";
        answerQuestion(false);
        WidgetDriver::pump(10ms);
    }
    OstrelTheme::apply(OstrelTheme::forAccent(QString(), false));
    EXPECT_GE(rowOf(page, old.id), 0);
}

}  // namespace
}  // namespace ostrel::test
