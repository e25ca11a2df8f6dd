#pragma once

#include <QStackedWidget>

#include "application/features/vault/view/centred_page.h"

class QLabel;

namespace ostrel {

class VaultTreeState;

// The own tree's pages on the vault screen: loading, the error, the empty vault with its
// "Add your first secret", and the slot the tree list goes into.
class VaultTreePages : public QStackedWidget {
    Q_OBJECT

public:
    explicit VaultTreePages(QWidget* parent = nullptr);

    // The page shown now.
    TreePage page() const { return static_cast<TreePage>(currentIndex()); }
    // Shows the state's page (with its error text); true when another page showed before.
    bool showState(const VaultTreeState& state);
    QWidget* treeSlot() const { return m_treeSlot; }

signals:
    // The empty page's "Add your first secret".
    void firstSecretRequested();

private:
    QLabel* m_errorText = nullptr;
    QWidget* m_treeSlot = nullptr;
};

}  // namespace ostrel
