#pragma once

#include <QWidget>

#include <memory>

class QToolButton;

namespace ostrel {

class VaultTree;

// The bottom bar while the own tree is in selection mode: select all, unselect all,
// delete, share and (for the master) add to a profile. It enables its actions from the
// tree's state and says what each one asks for; the screen carries out the ones that
// need a sheet or a question.
class SelectionBar : public QWidget {
    Q_OBJECT

public:
    static inline const QString kSelectAll = QStringLiteral("Select all");
    static inline const QString kUnselectAll = QStringLiteral("Unselect all");
    static inline const QString kDelete = QStringLiteral("Delete");
    static inline const QString kShare = QStringLiteral("Share");
    static inline const QString kAddTo = QStringLiteral("Add to");

    // `canAddToProfile`: whether adding to a profile can be offered yet (the master only).
    SelectionBar(std::shared_ptr<VaultTree> tree, bool master, bool canAddToProfile, QWidget* parent = nullptr);

    QToolButton* action(const QString& label) const;
    // Follows the tree's selection and rows.
    void refresh();

signals:
    void deleteRequested(std::size_t selectedCount);
    void shareRequested();
    void addToRequested();

private:
    std::shared_ptr<VaultTree> m_tree;
    QToolButton* m_selectAll;
    QToolButton* m_unselectAll;
    QToolButton* m_delete;
    QToolButton* m_share;
    QToolButton* m_addTo = nullptr;
};

}  // namespace ostrel
