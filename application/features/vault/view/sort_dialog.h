#pragma once

#include <QDialog>

#include <memory>

class QRadioButton;

namespace ostrel {

class VaultTree;

// "Sort": the tree's order and grouping, each choice applied at once; "Done" only closes.
class SortDialog : public QDialog {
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
