#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "application/features/vault/view/tree_drop_decision.h"
#include "application/features/vault/view/vault_tree_model.h"
#include "application/features/vault/view/vault_tree_view.h"

namespace ostrel {

class RowValues;
class VaultTree;

// One tree on screen: a VaultTree shown through its model and list, kept in step with
// the tree's state. Opening a row, ticking it and dragging it go to the tree; a folder
// moved to another folder is confirmed first. What needs a sheet (adding, renaming,
// deleting, choosing where a dropped secret goes) is asked of whoever shows the list.
class VaultTreeList : public QWidget {
    Q_OBJECT

public:
    // `profileId`: the profile tab this list shows, none for the main tree. A main tree
    // lets rows be dragged only in the manual order; a profile tab always does.
    VaultTreeList(std::shared_ptr<VaultTree> tree, std::optional<std::string> profileId, QWidget* parent = nullptr);
    ~VaultTreeList() override;

    // The values shown beside rows; either may be null (nothing shown).
    void setRowValues(RowValues* profileChips, RowValues* linkedPaths);

    // What an expanded secret shows beneath its line; unset shows nothing. Only expanded
    // secrets get a widget, so a large tree still costs no widget per row.
    using DetailsFactory = std::function<QWidget*(const TreeRow& row)>;
    void setDetailsFactory(DetailsFactory factory);
    // The details shown beneath the secret's row under `parentId`, or null.
    QWidget* detailsOf(const std::string& parentId, const std::string& nodeId) const;

    VaultTreeView* view() const { return m_view; }
    VaultTreeModel* model() const { return m_model; }
    const std::shared_ptr<VaultTree>& tree() const { return m_tree; }

    // "the top level", a decrypted folder's name in quotes, or "another folder".
    QString locationName(const std::string& folderId) const;
    // The question asked before a folder moves to another folder: "Move "<name>"?".
    static QString moveTitle(const QString& name) { return QStringLiteral("Move \"") + name + QStringLiteral("\"?"); }
    static inline const QString kMove = QStringLiteral("Move");
    static inline const QString kFrom = QStringLiteral("From");
    static inline const QString kTo = QStringLiteral("To");

    // Carries out a drop as decided for this tree.
    void drop(const TreeRow& row, const std::optional<TreeDrop>& drop, const std::optional<std::string>& source);

signals:
    void addRequested(const std::string& folderId);
    void renameRequested(const std::string& folderId);
    void deleteFolderRequested(const std::string& folderId);
    void deleteRowRequested(const TreeRow& row);
    // A secret was dropped, or Ctrl+M pressed on it: the move-or-copy sheet opens on the
    // proposed folder.
    void destinationRequested(const TreeRow& row, const std::string& destinationId);
    // A row came from another tab's tree.
    void tabDropRequested(const tree_drop::TabDrop& drop);
    void folderShareRequested(const tree_drop::FolderShare& share);
    // A row of this list is being dragged (`source`: this list's profile, none for the
    // main tree), and that drag is over.
    void rowDragStarted(const std::optional<std::string>& source);
    void rowDragEnded();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    void syncDetails();
    void confirmFolderMove(const TreeRow& row, const TreeDrop& drop, const std::string& destinationId,
                           bool intoFolder);

    std::shared_ptr<VaultTree> m_tree;
    std::optional<std::string> m_profileId;
    VaultTreeModel* m_model;
    VaultTreeView* m_view;
    QPointer<RowValues> m_chips;
    QPointer<RowValues> m_linked;
    // What was shown last, to tell what changed.
    std::shared_ptr<const void> m_seenRows;
    bool m_seenSelectionMode = false;
    DetailsFactory m_detailsFactory;
    // The details on screen, by the row's parent id and node id.
    std::map<std::pair<std::string, std::string>, QPointer<QWidget>> m_details;
};

}  // namespace ostrel
