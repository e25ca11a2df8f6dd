#include <gtest/gtest.h>

#include <QLabel>

#include "application/core/async/detach.h"
#include "application/features/archive/view/archive_screen.h"
#include "tests/application/features/secret/secret_screen_fixture.h"

namespace ostrel::test {
namespace {

using crypto::NodeType;
using namespace std::chrono_literals;

class ArchiveScreenTest : public SecretScreenTest {
protected:
    ArchiveScreen* openArchive(bool master) {
        auto* page = new ArchiveScreen(tree.get(), master);
        detach(root, navigator->push<bool>(page));
        WidgetDriver::waitUntil([&] { return page->findChild<QWidget*>(QStringLiteral("archived-") + QString::fromStdString(itemId)) ||
                                             hasText(page, ArchiveScreen::kEmptyTitle); });
        return page;
    }
    static bool hasText(QWidget* root, const QString& text) {
        for (QLabel* label : root->findChildren<QLabel*>()) {
            if (label->isVisibleTo(root) && label->text() == text) return true;
        }
        return false;
    }
    QWidget* rowOf(QWidget* page, const std::string& id) {
        return page->findChild<QWidget*>(QString::fromStdString("archived-" + id));
    }
    std::string itemId;
};

TEST_F(ArchiveScreenTest, RestoreBringsAnItemBackAndOnlyTheMasterPurges) {
    const OpenNode folder = add("Work", NodeType::folder, home);
    const OpenNode item = add("Old login", NodeType::secret, folder);
    itemId = item.id;
    runTask(tree->reload());
    runTask(tree->openAll());
    runTask(tree->edits().deleteEverywhere({item.id}));

    ArchiveScreen* page = openArchive(true);
    QWidget* row = rowOf(page, item.id);
    ASSERT_NE(row, nullptr);
    // "In" and its folder path, or "Archived" where the archive knows no place.
    const std::vector<VaultRepository::ArchivedEntry> entries = runTask(tree->edits().listArchived());
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(row->findChild<QLabel*>("location")->text(),
              entries[0].location.empty() ? QStringLiteral("Archived")
                                          : QStringLiteral("In ") + QString::fromStdString(entries[0].location));
    EXPECT_NE(button(row, "Delete permanently"), nullptr);

    // Cancelling the question keeps the item.
    click(row, "Delete permanently");
    answerQuestion(false);
    EXPECT_NE(rowOf(page, item.id), nullptr);

    click(row, "Restore");
    WidgetDriver::waitUntil([&] { return hasText(page, ArchiveScreen::kEmptyTitle); });
    EXPECT_EQ(snack(), "Restored \"Old login\".");
    EXPECT_FALSE(storedPayload(item.id).archivedAt.has_value());
    navigator->pop();
    WidgetDriver::pump(10ms);

    runTask(tree->openAll());
    runTask(tree->edits().deleteEverywhere({item.id}));
    page = openArchive(false);
    row = rowOf(page, item.id);
    ASSERT_NE(row, nullptr);
    EXPECT_NE(button(row, "Restore"), nullptr);
    EXPECT_EQ(button(row, "Delete permanently"), nullptr);
    navigator->pop();
    WidgetDriver::pump(10ms);

    page = openArchive(true);
    click(rowOf(page, item.id), "Delete permanently");
    answerQuestion(true);
    WidgetDriver::waitUntil([&] { return hasText(page, ArchiveScreen::kEmptyTitle); });
    EXPECT_TRUE(runTask(tree->edits().listArchived()).empty());
    EXPECT_FALSE(storedAs(*services->current, item.id).has_value());
}

}  // namespace
}  // namespace ostrel::test
