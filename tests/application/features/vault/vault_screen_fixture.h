#pragma once

#include <QSize>
#include <Qt>

#include <memory>
#include <optional>
#include <string>

#include "application/features/vault/controller/tree_row.h"
#include "application/features/vault/controller/vault_tree.h"
#include "application/features/vault/view/vault_screen.h"
#include "application/shared/sheet_host.h"
#include "crypto/vault/vault_enums.h"
#include "tests/application/app/app_fixture.h"

namespace ostrel {
class VaultTreeModel;
class VaultTreeView;
}  // namespace ostrel

namespace ostrel::test {

// The vault screen of the whole program (the application frame over a private data
// folder) on a new vault, unlocked in a window of a given size with its tree loaded: what
// the vault screen's tests start from, and the ways they reach its tree, rows and sheets.
class VaultScreenFixture : public AppFixture {
protected:
    static inline const QSize kWideWindow{1280, 720};

    // SetUp opens the vault screen in a window of `window`; with none, each test opens it.
    explicit VaultScreenFixture(std::optional<QSize> window = kWideWindow) : m_window(window) {}

    void SetUp() override;

    // Creates a vault, starts the window at `size` and unlocks it: true once the vault
    // screen shows and its tree has loaded; `screen` and `tree` are then set.
    bool openVaultScreen(QSize size);

    std::string home() const;
    // Makes a node inside `parent` through the tree; its id (a failure fails the test).
    std::string create(const std::string& name, const std::string& parent, crypto::NodeType type);

    VaultTreeView* view() const;
    VaultTreeModel* model() const;
    // The list row showing the node, once it shows; -1 when it never does.
    int rowOf(const std::string& id);
    // The tree's row named `name`, if it has one.
    std::optional<TreeRow> rowNamed(const std::string& name) const;

    // Waits until the sheet on top is a T; null when none comes.
    template <class T>
    T* topSheet() {
        T* sheet = nullptr;
        WidgetDriver::waitUntil([&] { return (sheet = qobject_cast<T*>(app->sheets()->topSheet())) != nullptr; });
        return sheet;
    }

    // One key to `to`, and what it started handled.
    static void key(QWidget* to, Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier);

    VaultScreen* screen = nullptr;
    std::shared_ptr<VaultTree> tree;

private:
    std::optional<QSize> m_window;
};

}  // namespace ostrel::test
