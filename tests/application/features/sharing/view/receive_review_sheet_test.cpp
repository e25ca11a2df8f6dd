// The review sheet through real widgets over offered payloads: what is picked at first,
// the three-state folders, where the items go, when "Add" can be pressed, and what the
// sheet does after an import that worked, failed or added nothing.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include "application/features/sharing/view/receive_review_sheet.h"
#include "application/shared/folder_icons.h"
#include "application/shared/secret_ui.h"
#include "application/shared/toggle_switch.h"
#include "tests/application/features/sharing/view/fake_sharing_flow.h"
#include "tests/support/qt/qt_app.h"
#include "tests/support/qt/widget_driver.h"

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;
using link::ShareNode;

ShareNode secret(const std::string& name, int fields = 1) {
    ShareNode node{.name = name, .type = ShareNode::kSecret};
    // Only the number of fields matters to the rows, so each field holds nothing but an id.
    for (int i = 0; i < fields; ++i) node.fields.push_back(link::Json{{"id", std::to_string(i)}});
    return node;
}
ShareNode folder(const std::string& name, std::vector<ShareNode> children = {}) {
    return ShareNode{.name = name, .type = ShareNode::kFolder, .children = std::move(children)};
}
link::SharePayload payloadOf(std::vector<ShareNode> nodes) {
    link::SharePayload payload;
    payload.nodes = std::move(nodes);
    return payload;
}

class ReviewSheetTest : public ::testing::Test {
protected:
    ReviewSheetTest() {
        qtApp();
        // Each entry reads as id, name, parent id and depth. The depth shows up again as
        // indentation in the destination box.
        flow->folderList = {{"root", "Home", "", 0}, {"work", "Work", "root", 1}, {"deep", "Deep", "work", 2}};
        host = std::make_unique<SheetHost>(new QWidget);
        WidgetDriver::show(*host, QSize(560, 900));
    }

    ReceiveReviewSheet* open(link::SharePayload payload) {
        // Starts from the initial state, so nothing from a payload opened earlier in the same test
        // is left over.
        flow->set(SharingState::initial());
        flow->change({.stage = SharingStage::reviewing,
                      .incoming = std::make_shared<const link::SharePayload>(std::move(payload))});
        // The state is set before the sheet is made, so the sheet finds the payload already there;
        // the last test covers the other order.
        auto* sheet = new ReceiveReviewSheet(flow);
        host->present(sheet, host->content());
        // The folders arrive through a task. Until then there is no destination, and whether "Add"
        // is enabled would say nothing about the picked rows.
        EXPECT_TRUE(WidgetDriver::waitUntil([&] { return sheet->placement().foldersLoaded(); }));
        return sheet;
    }
    // Paths are the names from the top joined by a slash, as in "Work/A". A missing row fails the
    // test but still returns a value, so the remaining checks can run.
    Qt::CheckState check(ReceiveReviewSheet* sheet, const QString& path) {
        QTreeWidgetItem* item = sheet->rows()->row(path);
        EXPECT_NE(item, nullptr) << path.toStdString();
        return item ? item->checkState(0) : Qt::Unchecked;
    }
    void tick(ReceiveReviewSheet* sheet, const QString& path) {
        QTreeWidgetItem* item = sheet->rows()->row(path);
        ASSERT_NE(item, nullptr);
        // A user's click asks for the next state; the sheet decides what that means.
        item->setCheckState(0, item->checkState(0) == Qt::Checked ? Qt::Unchecked : Qt::Checked);
    }
    std::vector<std::string> pickedNames(ReceiveReviewSheet* sheet) {
        std::vector<std::string> names;
        for (const ShareNode* node : sheet->rows()->selection().nodes()) names.push_back(node->name);
        // Sorted, so the comparison does not depend on the order in which the selection hands out
        // its nodes.
        std::sort(names.begin(), names.end());
        return names;
    }
    bool closed() { return WidgetDriver::waitUntil([&] { return host->sheetCount() == 0; }); }

    std::shared_ptr<FakeSharingFlow> flow = std::make_shared<FakeSharingFlow>();
    std::unique_ptr<SheetHost> host;
};

TEST_F(ReviewSheetTest, WhatIsPickedAtFirst) {
    struct Case {
        const char* what;
        std::vector<ShareNode> nodes;
        std::vector<std::string> picked;
        const char* count;
    };
    // In the first case the outer "Bank" repeats a name found inside "A", so of three secrets only
    // the two inside start picked. In the second, leaving out every repeated name at the top would
    // leave nothing, so all is picked. An empty folder can be picked, but the count covers secrets
    // only, hence "0 of 0" with "Add" still enabled.
    const Case cases[] = {
        {"a top-level copy of a secret inside a sent folder starts unpicked",
         {folder("A", {secret("Bank"), secret("Mail")}), secret("Bank")},
         {"Bank", "Mail"},
         "2 of 3 selected"},
        {"every top-level name also occurs deeper: everything",
         {folder("A", {secret("B")}), folder("B", {secret("A")})},
         {"A", "B"},
         "2 of 2 selected"},
        {"one empty folder picks itself", {folder("Empty")}, {"Empty"}, "0 of 0 selected"},
        {"loose secrets", {secret("One"), secret("Two")}, {"One", "Two"}, "2 of 2 selected"},
    };
    for (const Case& c : cases) {
        auto* sheet = open(payloadOf(c.nodes));
        EXPECT_EQ(pickedNames(sheet), c.picked) << c.what;
        EXPECT_EQ(sheet->rows()->countLine(), QString::fromLatin1(c.count)) << c.what;
        EXPECT_TRUE(sheet->addButton()->isEnabled()) << c.what;
        sheet->dismiss();
        // The host must be empty before the next round, or closed() would be counting an older
        // sheet as well.
        ASSERT_TRUE(closed());
    }
}

TEST_F(ReviewSheetTest, RowsShowCountsAndFoldersCheckInThreeStates) {
    // Two, one and no fields cover the plural, the singular and the blank text; an empty folder,
    // unlike a secret without fields, does show its zero.
    auto* sheet = open(payloadOf({folder("Work", {secret("A", 2), secret("B", 1), secret("C", 0)}), folder("Empty")}));
    EXPECT_EQ(sheet->rows()->row("Work")->text(1), QStringLiteral("3 secrets"));
    EXPECT_EQ(sheet->rows()->row("Work/A")->text(1), QStringLiteral("2 fields"));
    EXPECT_EQ(sheet->rows()->row("Work/B")->text(1), QStringLiteral("1 field"));
    EXPECT_EQ(sheet->rows()->row("Work/C")->text(1), QString());
    EXPECT_EQ(sheet->rows()->row("Empty")->text(1), QStringLiteral("0 secrets"));
    EXPECT_EQ(check(sheet, "Work"), Qt::Checked);
    EXPECT_EQ(check(sheet, "Empty"), Qt::Checked);

    // Leaves A and B picked out of three, so the folder is in between. "Empty" is still checked
    // too, but the button counts only the two secrets.
    tick(sheet, "Work/C");
    EXPECT_EQ(check(sheet, "Work"), Qt::PartiallyChecked);
    EXPECT_EQ(sheet->addButton()->text(), QStringLiteral("Add 2 to vault"));
    tick(sheet, "Work");  // partly picked: picks all three
    EXPECT_EQ(check(sheet, "Work/C"), Qt::Checked);
    EXPECT_EQ(check(sheet, "Work"), Qt::Checked);
    tick(sheet, "Work");  // all picked: drops all three
    EXPECT_EQ(check(sheet, "Work/A"), Qt::Unchecked);
    EXPECT_EQ(check(sheet, "Work"), Qt::Unchecked);
    // The empty folder has to go as well: a picked empty folder alone is enough to keep "Add"
    // enabled.
    tick(sheet, "Empty");
    EXPECT_EQ(check(sheet, "Empty"), Qt::Unchecked);
    EXPECT_EQ(sheet->rows()->countLine(), QStringLiteral("0 of 3 selected"));
    EXPECT_FALSE(sheet->addButton()->isEnabled());

    // Space on the current row ticks it, as a click does.
    sheet->rows()->setFocus();
    // The key acts on the current row, so the row is made current first, without a click that
    // could tick it.
    sheet->rows()->setCurrentItem(sheet->rows()->row("Work/B"));
    QTest::keyClick(sheet->rows(), Qt::Key_Space);
    EXPECT_EQ(check(sheet, "Work/B"), Qt::Checked);

    WidgetDriver::button(sheet, ReceiveReviewSheet::kSelectAll)->click();
    EXPECT_EQ(pickedNames(sheet), (std::vector<std::string>{"A", "B", "C"}));  // not the empty folder
    WidgetDriver::button(sheet, ReceiveReviewSheet::kDeselectAll)->click();
    EXPECT_TRUE(sheet->rows()->selection().empty());
}

TEST_F(ReviewSheetTest, TheDestinationAndTheNewFolderDecideWhenAddCanBePressed) {
    auto* sheet = open(payloadOf({secret("Bank")}));
    QComboBox* to = sheet->placement().destinations();
    ASSERT_EQ(to->count(), 3);
    EXPECT_EQ(to->itemText(0), QStringLiteral("Home"));
    // Six leading spaces stand for depth 2; "Home" at depth 0 has none.
    EXPECT_EQ(to->itemText(2), QStringLiteral("      Deep"));
    EXPECT_EQ(to->currentIndex(), 0);
    EXPECT_EQ(sheet->placement().destinationLabel()->text(), ReceiveReviewSheet::kAddTo);
    EXPECT_TRUE(sheet->addButton()->isEnabled());

    sheet->placement().newFolderSwitch()->click();
    // With a new folder the chosen destination becomes its parent, so the label changes along with
    // the switch.
    EXPECT_EQ(sheet->placement().destinationLabel()->text(), ReceiveReviewSheet::kGoesInside);
    EXPECT_TRUE(sheet->placement().newFolderName()->isVisible());
    EXPECT_FALSE(sheet->addButton()->isEnabled());
    // Blanks alone do not count as a name, so "Add" stays disabled.
    sheet->placement().newFolderName()->setText(QStringLiteral("   "));
    EXPECT_FALSE(sheet->addButton()->isEnabled());
    // Typed after the three blanks already in the field. They are not trimmed on the way, which is
    // why the import below is expected to carry "   From Anna".
    WidgetDriver::type(sheet->placement().newFolderName(), QStringLiteral("From Anna"));
    EXPECT_TRUE(sheet->addButton()->isEnabled());
    EXPECT_EQ(sheet->placement().chosenIcon(), QStringLiteral("folder"));
    EXPECT_TRUE(sheet->placement().iconChoice("folder")->isChecked());
    // Any icon other than "folder" will do; at() throws if there are fewer than four.
    const QString other = QString::fromStdString(FolderIcons::ids().at(3));
    sheet->placement().iconChoice(other)->click();
    EXPECT_EQ(sheet->placement().chosenIcon(), other);
    EXPECT_FALSE(sheet->placement().iconChoice("folder")->isChecked());
    to->setCurrentIndex(1);

    // Runs inside acceptIncoming(), so the stage is already done when the sheet's call returns,
    // and the sheet closes.
    flow->onImport = [this] { flow->change({.stage = SharingStage::done}); };
    QTest::keyClick(sheet->placement().newFolderName(), Qt::Key_Return);  // Enter adds
    ASSERT_TRUE(closed());
    ASSERT_EQ(flow->imports.size(), 1u);
    const FakeSharingFlow::Import& made = flow->imports.front();
    EXPECT_EQ(made.destinationId, "work");
    EXPECT_EQ(made.icon, other.toStdString());
    EXPECT_EQ(made.newFolderName, std::optional<std::string>("   From Anna"));
    ASSERT_EQ(made.selected.size(), 1u);
    EXPECT_EQ((*made.selected.begin())->name, "Bank");
    // Closing after a successful import must not also decline the payload.
    EXPECT_EQ(flow->declinedPayloads, 0);
}

TEST_F(ReviewSheetTest, WithNoFolderInTheVaultNothingCanBeAdded) {
    // Cleared before open(), because the sheet loads the folders when it is opened.
    flow->folderList.clear();
    auto* sheet = open(payloadOf({secret("Bank")}));
    EXPECT_EQ(sheet->placement().destinations()->count(), 0);
    EXPECT_FALSE(sheet->addButton()->isEnabled());
}

// An import that did not work must not look like one that did.
TEST_F(ReviewSheetTest, AFailedOrEmptyImportKeepsTheSheetWithTheReason) {
    // Still offered (nothing was imported, say): the sheet stays, with the reason.
    auto* sheet = open(payloadOf({secret("Bank")}));
    // Only the error changes and the stage stays at reviewing, which tells the sheet that the
    // payload is still on offer.
    flow->onImport = [this] { flow->change({.error = "Nothing new arrived: everything selected is already here."}); };
    sheet->addButton()->click();
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return !sheet->error().isEmpty(); }));
    EXPECT_EQ(sheet->error(), QStringLiteral("Nothing new arrived: everything selected is already here."));
    EXPECT_EQ(host->sheetCount(), 1);
    // The button and the busy text must be back to normal, so the user can change the selection
    // and try again.
    EXPECT_TRUE(sheet->addButton()->isEnabled());
    EXPECT_TRUE(sheet->busyText().isEmpty());

    // Let go by the holder after a failure: the sheet closes and the snack bar says why.
    flow->onImport = [this] {
        flow->change({.stage = SharingStage::failed, .error = "Could not save what arrived."});
        // The reason exists only in the state before this one. The sheet has to keep it from the
        // change signal, since state() is already initial when its call returns.
        flow->set(SharingState::initial());
    };
    sheet->addButton()->click();
    ASSERT_TRUE(closed());
    EXPECT_EQ(snackText(host->content()), QStringLiteral("Could not save what arrived."));
}

TEST_F(ReviewSheetTest, DiscardOrEscapeDeclinesWhatArrived) {
    auto* sheet = open(payloadOf({secret("Bank")}));
    sheet->discardButton()->click();
    ASSERT_TRUE(closed());
    EXPECT_EQ(flow->declinedPayloads, 1);

    sheet = open(payloadOf({secret("Bank")}));
    // Sent to the rows and not to the sheet itself, so Escape must also work from a child that has
    // the focus. The count reaches 2 because both sheets share one flow.
    QTest::keyClick(sheet->rows(), Qt::Key_Escape);
    ASSERT_TRUE(closed());
    EXPECT_EQ(flow->declinedPayloads, 2);
}

TEST_F(ReviewSheetTest, ItReadsUntilThePayloadIsThere) {
    // Does not use open(), which would set the payload before the sheet exists.
    flow->set(SharingState::initial());
    auto* sheet = new ReceiveReviewSheet(flow);
    host->present(sheet, host->content());
    EXPECT_EQ(sheet->busyText(), ReceiveReviewSheet::kReading);
    flow->change({.stage = SharingStage::reviewing,
                  .incoming = std::make_shared<const link::SharePayload>(payloadOf({secret("Bank")}))});
    // Checked without waiting: the sheet has to follow the change signal directly, before change()
    // returns.
    EXPECT_TRUE(sheet->busyText().isEmpty());
    EXPECT_EQ(sheet->rows()->countLine(), QStringLiteral("1 of 1 selected"));
}

}  // namespace
}  // namespace ostrel::test
