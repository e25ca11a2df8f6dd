#pragma once

#include <QListView>
#include <QTimer>

#include <memory>
#include <optional>
#include <string>

#include "application/features/vault/view/tree_drop.h"
#include "application/features/vault/view/tree_drop_resolver.h"
#include "application/features/vault/view/tree_row_delegate.h"
#include "application/features/vault/view/vault_tree_model.h"

namespace ostrel {

// The list that shows the vault tree: rows painted by TreeRowDelegate, clicks and keys
// turned into what the user asked for, and rows dragged through the model's MIME data.
// It changes nothing itself; whoever owns the tree answers its signals.
//
// Keys: Up and Down move between rows; Enter or Space opens a row (a folder expands or
// collapses, a secret shows its details) or, on a closing row, adds to its folder; Right
// expands and Left collapses a folder; Delete deletes, F2 renames; Ctrl+M moves or copies
// a secret into other folders; Space ticks the check box in selection mode.
class VaultTreeView : public QListView {
    Q_OBJECT

public:
    static inline const QString kAccessibleName = QStringLiteral("Vault tree");

    explicit VaultTreeView(VaultTreeModel* model, QWidget* parent = nullptr);

    VaultTreeModel* treeModel() const { return m_model; }
    TreeRowDelegate* rowDelegate() const { return m_delegate; }
    // Rows may be dragged (the manual order, outside selection mode).
    void setRowsDraggable(bool draggable);
    // The folder that a drop below the last row lands in; none in a profile tab.
    void setHomeRootId(std::optional<std::string> id) { m_homeRootId = std::move(id); }
    // Where the dragged row would land now.
    const std::optional<TreeDrop>& currentDrop() const { return m_drop; }
    // Scrolls the node's first row to 30 % of the viewport's height; false when no row shows it.
    bool scrollToNode(const std::string& nodeId);
    // Keeps the list's bottom free of rows while `button` (which floats over the list's
    // corner, `margin` above its bottom edge) shows: nothing of the list may lie under it,
    // at any scroll position. Called again whenever the button shows, hides or resizes.
    void keepClearOf(const QWidget& button, int margin);
    // What Enter does on the row: opens or closes it, or on a closing line adds to its
    // folder (an assistive tool's Press).
    void activateRow(int row);

signals:
    void rowActivated(const TreeRow& row);
    void checkToggled(const std::string& nodeId);
    void addRequested(const std::string& folderId);
    void renameRequested(const std::string& folderId);
    void deleteRequested(const std::string& folderId);
    // A secret row asked to be deleted by key.
    void deleteRowRequested(const TreeRow& row);
    // A secret row asked for "Move or copy" by key.
    void moveOrCopyRequested(const TreeRow& row);
    // A row of this list (or another tree of this window) was dropped here.
    // `source` is the profile of the tree the row came from (none for the main tree).
    void rowDropped(const TreeRow& row, const std::optional<TreeDrop>& drop, const std::optional<std::string>& source);
    // A row of this list is being dragged, and that drag is over (dropped anywhere, or
    // cancelled); the drop itself is handled before the end is told.
    void rowDragStarted();
    void rowDragEnded();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void startDrag(Qt::DropActions actions) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void act(TreeRowDelegate::Part part, int row);
    void handleKey(QKeyEvent* event);
    // With the keyboard here and no current row, the first row becomes current.
    void ensureCurrent();
    // Scrolls just enough that the current row's line is in view.
    void showCurrent();
    void prepareDrop(const TreeRow* dragged);
    void updateDrop(const QPoint& pos);
    void autoScrollTick();
    void endDrop();

    VaultTreeModel* m_model;
    TreeRowDelegate* m_delegate;
    std::optional<std::string> m_homeRootId;
    std::unique_ptr<TreeDropResolver> m_resolver;
    std::optional<TreeDrop> m_drop;
    int m_dropRow = -1;
    QTimer m_autoScroll;
    double m_autoStep = 0;
    // The part a press landed on; the release acts only on the same part.
    TreeRowDelegate::Part m_pressed = TreeRowDelegate::Part::None;
    int m_pressedRow = -1;
};

}  // namespace ostrel
