/*
 * Brings the program to an unlocked vault screen with its tree loaded, then lets tests act on it
 * through two shared pointers, `screen` and `tree`. openVaultScreen sets both, and the tree and
 * row helpers dereference them unchecked, so it has to succeed first.
 */
#include "tests/application/features/vault/vault_screen_fixture.h"

#include <QTest>

#include "application/app/providers/vault_tree_provider.h"
#include "application/features/vault/view/vault_tree_list.h"
#include "application/features/vault/view/vault_tree_model.h"
#include "application/features/vault/view/vault_tree_view.h"

namespace ostrel::test {

void VaultScreenFixture::SetUp() {
    AppFixture::SetUp();
    if (m_window) {
        ASSERT_TRUE(openVaultScreen(*m_window));
    }
}

bool VaultScreenFixture::openVaultScreen(QSize size) {
    if (!openVault(size)) return false;
    screen = vaultScreen();
    if (!screen) return false;
    tree = container.read(vaultTreeProvider);
    return WidgetDriver::waitUntil([&] { return !tree->state().loading(); });
}

// The root id is an optional read without a check, so it must already be set when this is called.
std::string VaultScreenFixture::home() const { return *tree->state().homeRootId(); }

std::string VaultScreenFixture::create(const std::string& name, const std::string& parent, crypto::NodeType type) {
    CreateResult made = runTask(tree->edits().create(name, parent, type));
    // The message is evaluated only when the check fails, so an empty error is not dereferenced on
    // success.
    EXPECT_FALSE(made.error) << *made.error;
    return made.id.value_or("");
}

VaultTreeView* VaultScreenFixture::view() const { return screen->treeList()->view(); }
VaultTreeModel* VaultScreenFixture::model() const { return screen->treeList()->model(); }

int VaultScreenFixture::rowOf(const std::string& id) {
    int row = -1;
    // Each poll stores its lookup in `row`, so a timeout returns the last negative result.
    WidgetDriver::waitUntil([&] { return (row = model()->rowOfNode(id)) >= 0; });
    return row;
}

std::optional<TreeRow> VaultScreenFixture::rowNamed(const std::string& name) const {
    // With duplicate names the first in row order wins.
    for (const TreeRow& row : tree->state().rows())
        if (row.ref.name == name) return row;
    return std::nullopt;
}

void VaultScreenFixture::key(QWidget* to, Qt::Key k, Qt::KeyboardModifiers modifiers) {
    QTest::keyClick(to, k, modifiers);
    WidgetDriver::pump();
}

}  // namespace ostrel::test
