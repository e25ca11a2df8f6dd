/*
 * Opens the delete sheet over a test vault, ticks its lines as a user would, and compares the
 * answer and the stored secrets with what was chosen. The fixture starts the sheet as a detached
 * coroutine that writes its answer into an optional owned by the test; that optional is empty
 * until the sheet answers, so the tests wait for it before they look at the vault. Choices are
 * read from the sheet's list model, looked up by secret, kind and, for a shared secret, profile.
 */
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "application/core/async/detach.h"
#include "application/features/secret/view/delete_choice_model.h"
#include "application/features/secret/view/delete_sheet.h"
#include "tests/application/features/secret/secret_screen_fixture.h"

namespace ostrel::test {
namespace {

using crypto::NodeType;
using namespace std::chrono_literals;

class DeleteSheetTest : public SecretScreenTest {
protected:
    // Starts the sheet and waits for its plan; the pointer may be null when no such sheet came up.
    // The result is kept by reference in the running coroutine, so the caller's optional has to
    // live until the answer has been written.
    DeleteSheet* open(std::vector<std::string> ids, QString label, std::optional<bool>& result) {
        // Everything the coroutine needs comes in as a parameter, because parameters are moved
        // into its frame while captures would stay in the lambda object, which is gone once open()
        // returns.
        auto run = [](QWidget* anchor, VaultTree* tree, std::vector<std::string> ids, QString label,
                      std::optional<bool>& result) -> QCoro::Task<> {
            QCoro::Task<bool> shown = showDeleteSheet(anchor, tree, std::move(ids), std::move(label));
            result = co_await std::move(shown);
        };
        detach(root, run(root, tree.get(), std::move(ids), std::move(label), result));
        DeleteSheet* sheet = this->sheet<DeleteSheet>();
        WidgetDriver::waitUntil([&] { return sheet && sheet->plan(); });
        WidgetDriver::pump(10ms);
        return sheet;
    }
    using Kind = DeleteChoiceModel::Kind;
    // The line of the secret's choice of that kind; invalid when it is not shown.
    static QModelIndex line(DeleteSheet* sheet, const std::string& secretId, Kind kind,
                            const std::string& profileId = {}) {
        return sheet->choices()->index(sheet->choices()->rowOf(secretId, kind, profileId));
    }
    static bool ticked(const QModelIndex& index) {
        return index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
    }
    // Clicks the line, as the user does.
    static void tick(DeleteSheet* sheet, const QModelIndex& index) {
        ASSERT_TRUE(index.isValid());
        QListView* list = sheet->choiceList();
        // The line must be inside the viewport, or the click at the centre of its rectangle would
        // miss it.
        list->scrollTo(index);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualRect(index).center());
    }
    // Deletion archives: the stored payload stays readable and carries the time it was archived.
    bool archived(const std::string& id) { return storedPayload(id).archivedAt.has_value(); }
};

TEST_F(DeleteSheetTest, EachSecretGoesWhereItWasSentAndAFolderOnlyWhenAllItsSecretsGoEverywhere) {
    const OpenNode folder = add("Work", NodeType::folder, home);
    const OpenNode gone = add("Gone", NodeType::secret, folder);
    const OpenNode shared = add("Shared", NodeType::secret, folder);
    const OpenNode kept = add("Kept", NodeType::secret, folder);
    const Profile kid =
        runTask(repo->profileAccess().createProfile(*services->current, "Kid", "person", "", crypto::PasswordSecret("kid's password")));
    repo->treeWriter().shareNodes({shared.id}, *services->current, kid.id);
    // The share was written straight through the repository, so the tree has to read it again
    // before the sheet asks who can open the secret.
    runTask(tree->reload());

    std::optional<bool> result;
    DeleteSheet* sheet = open({folder.id}, "Work", result);
    ASSERT_NE(sheet, nullptr);
    // Checks the model's signals and indexes at every later change and aborts on the first
    // mistake.
    QAbstractItemModelTester tester(sheet->choices(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    // Only the folder was passed in; the plan found the three secrets inside it.
    ASSERT_EQ(sheet->plan()->targets().secrets.size(), 3u);
    EXPECT_EQ(line(sheet, gone.id, Kind::Everywhere).data().toString(), "Delete from your vault");
    EXPECT_EQ(line(sheet, shared.id, Kind::Everywhere).data().toString(),
              "Everywhere (your vault + every profile below)");
    EXPECT_EQ(line(sheet, gone.id, Kind::Heading).data(DeleteChoiceModel::SubtitleRole).toString(), "Work");
    EXPECT_FALSE(line(sheet, shared.id, Kind::Profile, kid.id).isValid());  // while everywhere is ticked

    // "Kept" stays; "Shared" only leaves the kid's profile.
    tick(sheet, line(sheet, kept.id, Kind::Everywhere));
    tick(sheet, line(sheet, shared.id, Kind::Everywhere));
    EXPECT_FALSE(ticked(line(sheet, kept.id, Kind::Everywhere)));
    // The line for the kid's profile exists only now that everywhere is unticked, so its index is
    // taken after the tick.
    const QModelIndex fromKid = line(sheet, shared.id, Kind::Profile, kid.id);
    ASSERT_TRUE(fromKid.isValid());
    EXPECT_EQ(fromKid.data().toString(), "Remove from Kid");
    EXPECT_FALSE(ticked(fromKid));
    // Space on the line ticks it, as a click does.
    sheet->choiceList()->setFocus();
    sheet->choiceList()->setCurrentIndex(fromKid);
    QTest::keyClick(sheet->choiceList(), Qt::Key_Space);
    EXPECT_TRUE(ticked(line(sheet, shared.id, Kind::Profile, kid.id)));
    // "Gone" still goes everywhere and "Shared" leaves one profile, so there is something to
    // delete.
    EXPECT_TRUE(sheet->deleteButton()->isEnabled());
    sheet->deleteButton()->click();
    WidgetDriver::waitUntil([&] { return result.has_value(); });
    EXPECT_EQ(result, true);

    EXPECT_TRUE(archived(gone.id));
    EXPECT_FALSE(archived(shared.id));
    EXPECT_FALSE(archived(kept.id));
    EXPECT_FALSE(archived(folder.id));  // not all of its secrets went everywhere
    // The owner can still open the shared secret; only the kid's access went.
    EXPECT_TRUE(
        repo->reads().openChild(crypto::ChildRef{shared.id, "", NodeType::secret}, *services->current).has_value());
    const DeletionTargets after = runTask(tree->selection().deleteTargets({shared.id}));
    ASSERT_EQ(after.secrets.size(), 1u);
    EXPECT_TRUE(after.secrets[0].profiles.empty());  // the kid can no longer open it

    // Everything left goes everywhere: the folder goes too.
    result.reset();
    // "Shared" and "Kept" are the secrets left and both start ticked for everywhere, so no line is
    // touched before the click.
    sheet = open({folder.id}, "Work", result);
    sheet->deleteButton()->click();
    WidgetDriver::waitUntil([&] { return result.has_value(); });
    EXPECT_TRUE(archived(folder.id));
}

TEST_F(DeleteSheetTest, DeleteIsEnabledOnlyWhileSomethingWouldGoAndCancelAnswersFalse) {
    const OpenNode folder = add("Empty", NodeType::folder, home);
    const OpenNode item = add("Alone", NodeType::secret, home);
    runTask(tree->reload());

    std::optional<bool> result;
    DeleteSheet* sheet = open({item.id}, "1 item", result);
    EXPECT_TRUE(sheet->deleteButton()->isEnabled());
    // Everywhere is the only choice of an unshared secret, so clearing it leaves nothing to
    // delete.
    tick(sheet, line(sheet, item.id, Kind::Everywhere));
    EXPECT_FALSE(sheet->deleteButton()->isEnabled());
    click(sheet, "Cancel");
    WidgetDriver::waitUntil([&] { return result.has_value(); });
    EXPECT_EQ(result, false);
    EXPECT_FALSE(archived(item.id));

    result.reset();
    sheet = open({folder.id}, "Empty", result);
    bool saysEmpty = false;
    // Hidden labels are found as well, so visibility counts along with the text.
    for (QLabel* label : sheet->findChildren<QLabel*>())
        saysEmpty |= label->isVisible() && label->text() == "This empty folder will be removed.";
    EXPECT_TRUE(saysEmpty);
    EXPECT_FALSE(sheet->choiceList()->isVisible());
    sheet->deleteButton()->click();
    WidgetDriver::waitUntil([&] { return result.has_value(); });
    EXPECT_TRUE(archived(folder.id));
}

// With many secrets offered, ticking one changes that line alone: no block is built again
// and no widget stands for a line.
TEST_F(DeleteSheetTest, ATickChangesItsOwnLineOnly) {
    std::vector<std::string> ids;
    for (int i = 0; i < 40; ++i) ids.push_back(add("Item " + std::to_string(i), NodeType::secret, home).id);
    runTask(tree->reload());
    std::optional<bool> result;
    DeleteSheet* sheet = open(ids, "40 items", result);
    ASSERT_NE(sheet, nullptr);
    // Two lines for each of the 40 secrets, its heading and its everywhere choice; none is shared,
    // so there are no profile lines.
    EXPECT_EQ(sheet->choices()->rowCount(), 80);
    // The spies are attached once the list is filled, so they count only what the tick causes.
    QSignalSpy changed(sheet->choices(), &QAbstractItemModel::dataChanged);
    QSignalSpy resets(sheet->choices(), &QAbstractItemModel::modelReset);
    QSignalSpy inserted(sheet->choices(), &QAbstractItemModel::rowsInserted);
    const QModelIndex seventh = line(sheet, ids[7], Kind::Everywhere);
    tick(sheet, seventh);
    EXPECT_FALSE(ticked(seventh));
    ASSERT_EQ(changed.count(), 1);
    // First and last index of the reported range are the same line, so the change covers one row.
    EXPECT_EQ(changed[0][0].toModelIndex(), seventh);
    EXPECT_EQ(changed[0][1].toModelIndex(), seventh);
    EXPECT_EQ(resets.count() + inserted.count(), 0);
    EXPECT_TRUE(sheet->choiceList()->viewport()->findChildren<QWidget*>().isEmpty());
    click(sheet, "Cancel");
    WidgetDriver::waitUntil([&] { return result.has_value(); });
}

// A deletion that fails leaves the sheet open and usable again, says so, and answers
// nothing until the user closes it.
TEST_F(DeleteSheetTest, AFailedDeletionClearsBusyAndSaysSo) {
    const OpenNode item = add("Alone", NodeType::secret, home);
    runTask(tree->reload());
    std::optional<bool> result;
    DeleteSheet* sheet = open({item.id}, "1 item", result);
    ASSERT_TRUE(sheet->deleteButton()->isEnabled());
    // Broken only after the plan has loaded, so the failure falls on the deletion and not on
    // opening the sheet.
    services->brokenRepository = true;
    sheet->deleteButton()->click();
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return !snack().isEmpty(); }));
    EXPECT_EQ(snack(), "Could not delete these. Please try again.");
    EXPECT_TRUE(sheet->deleteButton()->isEnabled());
    EXPECT_EQ(sheet->deleteButton()->text(), "Delete");
    EXPECT_TRUE(button(sheet, "Cancel")->isEnabled());
    EXPECT_EQ(host->topSheet(), sheet);
    EXPECT_FALSE(result.has_value());
    services->brokenRepository = false;
    EXPECT_FALSE(archived(item.id));
    click(sheet, "Cancel");
    WidgetDriver::waitUntil([&] { return result.has_value(); });
    EXPECT_EQ(result, false);
}

}  // namespace
}  // namespace ostrel::test
