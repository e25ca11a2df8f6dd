#pragma once

#include <QString>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "application/features/vault/controller/tree_query_types.h"
#include "application/features/vault/controller/tree_row.h"
#include "application/shared/sheet_host.h"

#ifndef Q_MOC_RUN  // moc cannot parse the coroutine headers
#include <QCoro/QCoroTask>
#endif

class QLabel;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace ostrel {

class VaultTree;

// "Move or copy": where a dropped secret goes. Every folder of the vault as a collapsible
// tree with check boxes (the folders that hold it already marked and not choosable), the
// chosen ones in the order they were ticked, then "Move" into the first of them or "Copy"
// into each. While one runs the buttons are off; when it fails they come back and the
// sheet says why, so nothing is left waiting and nothing closes as if it had worked.
class MoveOrCopySheet : public Sheet {
    Q_OBJECT

public:
    static inline const QString kTitle = QStringLiteral("Move or copy");
    static inline const QString kFrom = QStringLiteral("From");
    static inline const QString kTo = QStringLiteral("To");
    static inline const QString kCancel = QStringLiteral("Cancel");
    static inline const QString kMove = QStringLiteral("Move");
    static inline const QString kCopy = QStringLiteral("Copy");
    static inline const QString kAlreadyHere = QStringLiteral("already here");
    static inline const QString kChoose = QStringLiteral("Choose one or more folders.");
    static inline const QString kNote = QStringLiteral("Copy makes an independent copy. Move relocates the item.");
    static inline const QString kTopLevel = QStringLiteral("Top level");
    static inline const QString kMoveFailed = QStringLiteral("Could not move the item.");
    static inline const QString kCopyFailed = QStringLiteral("Could not copy the item.");

    MoveOrCopySheet(std::shared_ptr<VaultTree> tree, TreeRow row, std::string proposedId, QWidget* parent = nullptr);

    // Loads the folders; the sheet shows them when they come.
    QCoro::Task<void> load();
    // Moves or copies into the chosen folders; the sheet closes when it worked.
    QCoro::Task<void> apply(bool move);

    bool loaded() const { return m_loaded; }
    bool busy() const { return m_busy; }
    const std::vector<std::string>& selected() const { return m_selected; }
    QTreeWidget* folderList() const { return m_list; }
    QTreeWidgetItem* folderItem(const std::string& id) const;
    QPushButton* moveButton() const { return m_move; }
    QPushButton* copyButton() const { return m_copy; }
    QPushButton* cancelButton() const { return m_cancel; }
    QString fromText() const;
    QString summaryText() const;
    // The failure shown after an apply that did not work; empty otherwise.
    QString failureText() const;

    // "Top level", or the folder's path from the outermost folder, " / " between.
    static QString pathOf(const std::vector<FolderNode>& folders, const std::string& folderId);

private:
    void showFolders(std::vector<FolderNode> folders, std::set<std::string> containing);
    void setBusy(bool busy);
    void itemChanged(QTreeWidgetItem* item);
    void refreshSummary();
    void fail(const QString& text);

    std::shared_ptr<VaultTree> m_tree;
    TreeRow m_row;
    std::string m_proposed;
    std::vector<FolderNode> m_folders;
    std::set<std::string> m_containing;
    std::vector<std::string> m_selected;
    bool m_loaded = false;
    bool m_busy = false;
    bool m_filling = false;
    QLabel* m_from = nullptr;
    QLabel* m_summary = nullptr;
    QLabel* m_failure = nullptr;
    QTreeWidget* m_list = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_move = nullptr;
    QPushButton* m_copy = nullptr;
};

// Opens the sheet for a secret dropped in its own tree, proposing the folder it was
// dropped on or beside, and completes when the sheet closes.
QCoro::Task<void> showDropDestinationSheet(QWidget* anchor, std::shared_ptr<VaultTree> tree, TreeRow row,
                                           std::string proposedId);

}  // namespace ostrel
