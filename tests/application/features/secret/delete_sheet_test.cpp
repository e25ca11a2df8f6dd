#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

#include "application/core/async/detach.h"
#include "application/features/secret/view/delete_sheet.h"
#include "tests/application/features/secret/secret_screen_fixture.h"

namespace ostrel::test {
namespace {

using crypto::NodeType;
using namespace std::chrono_literals;

class DeleteSheetTest : public SecretScreenTest {
protected:
    DeleteSheet* open(std::vector<std::string> ids, QString label, std::optional<bool>& result) {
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
    QCheckBox* box(DeleteSheet* sheet, const std::string& name) {
        return sheet->findChild<QCheckBox*>(QString::fromStdString(name));
    }
    bool archived(const std::string& id) { return storedPayload(id).archivedAt.has_value(); }
};

TEST_F(DeleteSheetTest, EachSecretGoesWhereItWasSentAndAFolderOnlyWhenAllItsSecretsGoEverywhere) {
    const OpenNode folder = add("Work", NodeType::folder, home);
    const OpenNode gone = add("Gone", NodeType::secret, folder);
    const OpenNode shared = add("Shared", NodeType::secret, folder);
    const OpenNode kept = add("Kept", NodeType::secret, folder);
    const Profile kid = runTask(repo->createProfile(*services->current, "Kid", "person", "", "kid's password"));
    repo->shareNodes({shared.id}, *services->current, kid.id);
    runTask(tree->reload());

    std::optional<bool> result;
    DeleteSheet* sheet = open({folder.id}, "Work", result);
    ASSERT_NE(sheet, nullptr);
    ASSERT_EQ(sheet->plan()->targets().secrets.size(), 3u);
    EXPECT_EQ(box(sheet, "everywhere-" + gone.id)->text(), "Delete from your vault");
    EXPECT_EQ(box(sheet, "everywhere-" + shared.id)->text(), "Everywhere (your vault + every profile below)");

    // "Kept" stays; "Shared" only leaves the kid's profile.
    box(sheet, "everywhere-" + kept.id)->setChecked(false);
    box(sheet, "everywhere-" + shared.id)->setChecked(false);
    WidgetDriver::pump(10ms);
    QCheckBox* fromKid = box(sheet, "profile-" + shared.id + "-" + kid.id);
    ASSERT_NE(fromKid, nullptr);
    EXPECT_EQ(fromKid->text(), "Remove from Kid");
    fromKid->setChecked(true);
    EXPECT_TRUE(sheet->deleteButton()->isEnabled());
    sheet->deleteButton()->click();
    WidgetDriver::waitUntil([&] { return result.has_value(); });
    EXPECT_EQ(result, true);

    EXPECT_TRUE(archived(gone.id));
    EXPECT_FALSE(archived(shared.id));
    EXPECT_FALSE(archived(kept.id));
    EXPECT_FALSE(archived(folder.id));  // not all of its secrets went everywhere
    EXPECT_TRUE(repo->openChild(crypto::ChildRef{shared.id, "", NodeType::secret}, *services->current).has_value());
    const DeletionTargets after = runTask(tree->deleteTargets({shared.id}));
    ASSERT_EQ(after.secrets.size(), 1u);
    EXPECT_TRUE(after.secrets[0].profiles.empty());  // the kid can no longer open it

    // Everything left goes everywhere: the folder goes too.
    result.reset();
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
    box(sheet, "everywhere-" + item.id)->setChecked(false);
    WidgetDriver::pump(10ms);
    EXPECT_FALSE(sheet->deleteButton()->isEnabled());
    click(sheet, "Cancel");
    WidgetDriver::waitUntil([&] { return result.has_value(); });
    EXPECT_EQ(result, false);
    EXPECT_FALSE(archived(item.id));

    result.reset();
    sheet = open({folder.id}, "Empty", result);
    bool saysEmpty = false;
    for (QLabel* label : sheet->findChildren<QLabel*>()) saysEmpty |= label->text() == "This empty folder will be removed.";
    EXPECT_TRUE(saysEmpty);
    sheet->deleteButton()->click();
    WidgetDriver::waitUntil([&] { return result.has_value(); });
    EXPECT_TRUE(archived(folder.id));
}

// A deletion that fails leaves the sheet open and usable again, says so, and answers
// nothing until the user closes it.
TEST_F(DeleteSheetTest, AFailedDeletionClearsBusyAndSaysSo) {
    const OpenNode item = add("Alone", NodeType::secret, home);
    runTask(tree->reload());
    std::optional<bool> result;
    DeleteSheet* sheet = open({item.id}, "1 item", result);
    ASSERT_TRUE(sheet->deleteButton()->isEnabled());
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
