#pragma once

#include "application/shared/dialog_sheet.h"

#include <memory>

class QRadioButton;

namespace ostrel {

class VaultTree;

// "Sort": the tree's order and grouping, each choice applied at once; "Done" only closes.
// A sheet in the window, like every question the vault screen asks.
class SortDialog : public DialogSheet {
    Q_OBJECT

public:
    static inline const QString kTitle = QStringLiteral("Sort");
    static inline const QString kDone = QStringLiteral("Done");

    explicit SortDialog(std::shared_ptr<VaultTree> tree, QWidget* parent = nullptr);

    // The choice labelled so, or null.
    QRadioButton* choice(const QString& label) const;

private:
    void markCurrent();

    std::shared_ptr<VaultTree> m_tree;
    std::vector<QRadioButton*> m_orders;
    std::vector<QRadioButton*> m_groupings;
};

}  // namespace ostrel
