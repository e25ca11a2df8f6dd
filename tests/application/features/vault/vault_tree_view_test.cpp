#include "application/features/vault/view/vault_tree_view.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include "tests/application/features/vault/tree_row_maker.h"
#include "tests/support/qt/qt_app.h"
#include "tests/support/qt/widget_driver.h"

namespace ostrel::vault_tree_view_test {

namespace {

using test::WidgetDriver;

// A (expanded) > x; B collapsed; s.
std::vector<TreeRow> rows() {
    return {test::treeRow("A", "h", 0, crypto::NodeType::folder, true), test::treeRow("x", "A", 1, crypto::NodeType::secret),
            test::treeRow("B", "h", 0, crypto::NodeType::folder), test::treeRow("s", "h", 0, crypto::NodeType::secret)};
}

struct VaultTreeViewTest : ::testing::Test {
    VaultTreeViewTest() {
        test::qtApp();
        model.setRows(rows());
        WidgetDriver::show(view, QSize(400, 500));
        view.setFocus();
    }
    // Row 0 A, 1 x, 2 add(A), 3 B, 4 s.
    void at(int row) { view.setCurrentIndex(model.index(row)); }
    QPoint inRow(int row, double fx, double fy = 0.5) const {
        const QRect r = view.visualRect(model.index(row));
        return QPoint(r.left() + static_cast<int>(r.width() * fx), r.top() + static_cast<int>(r.height() * fy));
    }

    VaultTreeModel model;
    VaultTreeView view{&model};
    QSignalSpy activated{&view, &VaultTreeView::rowActivated};
    QSignalSpy checked{&view, &VaultTreeView::checkToggled};
    QSignalSpy added{&view, &VaultTreeView::addRequested};
    QSignalSpy renamed{&view, &VaultTreeView::renameRequested};
    QSignalSpy deletedFolder{&view, &VaultTreeView::deleteRequested};
    QSignalSpy deletedRow{&view, &VaultTreeView::deleteRowRequested};
};

}  // namespace

// What each key does on each kind of row: which request it makes, and for which node.
TEST_F(VaultTreeViewTest, KeysActOnTheCurrentRow) {
    struct Case {
        int row;
        Qt::Key key;
        const char* request;
    };
    const Case cases[] = {
        {0, Qt::Key_Return, "activate"},  // a folder opens or closes
        {4, Qt::Key_Enter, "activate"},   // a secret shows its details
        {2, Qt::Key_Return, "add"},       // the closing row adds to its folder
        {3, Qt::Key_Right, "activate"},   // a collapsed folder expands
        {0, Qt::Key_Right, ""},           // an expanded one stays
        {0, Qt::Key_Left, "activate"},    // and collapses
        {3, Qt::Key_Left, ""},            // a collapsed top-level folder has nowhere to go
        {0, Qt::Key_F2, "rename"},
        {2, Qt::Key_F2, "rename"},
        {4, Qt::Key_F2, ""},  // secrets are renamed in their editor
        {0, Qt::Key_Delete, "deleteFolder"},
        {4, Qt::Key_Delete, "deleteRow"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "row " << c.row << " key " << c.key);
        for (QSignalSpy* spy : {&activated, &added, &renamed, &deletedFolder, &deletedRow}) spy->clear();
        at(c.row);
        QTest::keyClick(&view, c.key);
        const std::string request = !activated.isEmpty()     ? "activate"
                                    : !added.isEmpty()       ? "add"
                                    : !renamed.isEmpty()     ? "rename"
                                    : !deletedFolder.isEmpty() ? "deleteFolder"
                                    : !deletedRow.isEmpty()  ? "deleteRow"
                                                             : "";
        EXPECT_EQ(request, c.request);
    }
    // Left on a row inside a folder goes to the folder.
    at(1);
    QTest::keyClick(&view, Qt::Key_Left);
    EXPECT_EQ(view.currentIndex().row(), 0);
}

// A click opens the row; in selection mode the check box ticks instead; the closing row's
// buttons ask for what they show.
TEST_F(VaultTreeViewTest, ClicksHitTheirParts) {
    WidgetDriver::click(view.viewport(), inRow(3, 0.5));
    ASSERT_EQ(activated.size(), 1);
    EXPECT_EQ(activated.first().first().value<TreeRow>().ref.id, "B");

    model.setSelection({true, [](const std::string&) { return CheckState::none; }, {}});
    WidgetDriver::click(view.viewport(), inRow(4, 0.0) + QPoint(8 + 12, 0));
    EXPECT_EQ(checked.size(), 1);
    EXPECT_EQ(activated.size(), 1);

    const QRect add = view.visualRect(model.index(2));
    WidgetDriver::click(view.viewport(), QPoint(add.right() - 4 - 16, add.center().y()));
    WidgetDriver::click(view.viewport(), QPoint(add.right() - 4 - 32 - 16, add.center().y()));
    WidgetDriver::click(view.viewport(), QPoint(add.right() - 4 - 64 - 16, add.center().y()));
    EXPECT_EQ(added.size(), 1);
    EXPECT_EQ(deletedFolder.size(), 1);
    EXPECT_EQ(renamed.size(), 1);
}

}  // namespace ostrel::vault_tree_view_test

namespace ostrel::vault_tree_view_test {

// Pulling a row tells that a drag began and, once it is over, that it ended; a list
// whose rows may not be dragged tells nothing.
TEST_F(VaultTreeViewTest, ARowDragIsToldFromStartToEnd) {
    for (const bool draggable : {true, false}) {
        SCOPED_TRACE(draggable ? "draggable" : "fixed");
        QList<QByteArray> told;
        const auto started = QObject::connect(&view, &VaultTreeView::rowDragStarted, [&] { told << "started"; });
        const auto ended = QObject::connect(&view, &VaultTreeView::rowDragEnded, [&] { told << "ended"; });
        view.setRowsDraggable(draggable);
        const QPoint from = inRow(4, 0.5);
        const int far = QApplication::startDragDistance() * 3;
        WidgetDriver::drag(view.viewport(), {from, from + QPoint(0, far / 2), from + QPoint(0, far)});
        WidgetDriver::pump();
        EXPECT_EQ(told, draggable ? (QList<QByteArray>{"started", "ended"}) : QList<QByteArray>{});
        QObject::disconnect(started);
        QObject::disconnect(ended);
    }
}

}  // namespace ostrel::vault_tree_view_test
