#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>

#include "application/core/async/detach.h"
#include "application/features/search/controller/vault_search.h"
#include "application/features/search/view/search_sheet.h"
#include "domain/keys/key_types.h"
#include "tests/application/features/secret/secret_screen_fixture.h"

namespace ostrel::test {
namespace {

using crypto::NodeType;
using domain::KeyTypes;
using namespace std::chrono_literals;

class SearchSheetTest : public SecretScreenTest {};

TEST_F(SearchSheetTest, FindsSealedItemsByLabelAndRevealsThePickedOne) {
    const OpenNode folder = add("Cards", NodeType::folder, home);
    const OpenNode visa = add("Visa", NodeType::secret, folder);
    repo->updateNode({domain::SecretField("f0", KeyTypes::byId("card_number"), "4111111111111111")},
                     *storedAs(*services->current, visa.id), {});
    add("Card drawer", NodeType::secret, home);
    runTask(tree->reload());

    bool closed = false;
    auto run = [](QWidget* anchor, VaultTree* tree, bool& closed) -> QCoro::Task<> {
        QCoro::Task<void> shown = showSearchSheet(anchor, tree);
        co_await std::move(shown);
        closed = true;
    };
    detach(root, run(root, tree.get(), closed));
    SearchSheet* sheet = this->sheet<SearchSheet>();
    ASSERT_NE(sheet, nullptr);
    EXPECT_NE(button(sheet, "Email address"), nullptr);  // the chips while empty

    // By title first (the folder and the drawer), then the card by its field's label.
    sheet->field()->setText("card");
    WidgetDriver::waitUntil([&] { return sheet->search()->hits().size() == 3; });
    ASSERT_EQ(sheet->search()->hits().size(), 3u);
    EXPECT_FALSE(sheet->search()->hits()[0].fieldLabel.has_value());
    EXPECT_FALSE(sheet->search()->hits()[1].fieldLabel.has_value());
    EXPECT_EQ(sheet->search()->hits()[2].title, "Visa");
    EXPECT_EQ(sheet->search()->hits()[2].fieldLabel, "Card number");

    sheet->field()->setText("4111");
    WidgetDriver::waitUntil([&] { return sheet->findChild<QLabel*>("noMatch") != nullptr; });
    EXPECT_EQ(sheet->findChild<QLabel*>("noMatch")->text(), "Nothing matches \"4111\"");

    sheet->field()->setText("visa");
    WidgetDriver::waitUntil([&] { return button(sheet, "Visa") != nullptr; });
    click(sheet, "Visa");
    WidgetDriver::waitUntil([&] { return closed; });
    EXPECT_TRUE(closed);
    EXPECT_TRUE(tree->expanded().contains(folder.id));
}

}  // namespace
}  // namespace ostrel::test
