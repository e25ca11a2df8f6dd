#pragma once

#include <QAbstractListModel>
#include <QMimeData>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "application/features/vault/controller/sort_order.h"
#include "application/features/vault/view/vault_rows.h"

namespace ostrel {

// A row on its way from one tree list of this program to another. Drops are read only
// from these: data from other programs is never parsed.
class TreeRowMime : public QMimeData {
    Q_OBJECT

public:
    TreeRowMime(TreeRow row, std::optional<std::string> profileId);

    const TreeRow& row() const { return m_row; }
    // The profile of the tree it came from; none for the main tree.
    const std::optional<std::string>& profileId() const { return m_profileId; }

private:
    TreeRow m_row;
    std::optional<std::string> m_profileId;
};

// The vault tree as one flat list model: every visible node and the closing row of each
// expanded folder, with the guide flags each row is painted with. A delegate paints the
// rows, so ten thousand rows cost ten thousand small entries, not ten thousand widgets.
//
// New rows are diffed against the shown ones: the unchanged rows before and after the
// part that differs stay as they are (a changed value is a dataChanged), and only the
// rows in between are removed and inserted. Expanding a folder therefore inserts its
// rows and changes the folder's own row, nothing else.
class VaultTreeModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role {
        KindRole = Qt::UserRole + 1,  // RowKind
        NodeIdRole,                   // the node's id; an add row's folder id
        ParentIdRole,                 // the folder listing the node
        DepthRole,
        IsFolderRole,
        ExpandedRole,
        IconRole,          // the folder's icon id, "" when none
        ProfileChipsRole,  // QStringList
        LinkedCountRole,   // folders a secret is linked into when more than one, else 0
        CheckRole,         // CheckState, in selection mode only
        SelectableRole,
    };
    enum class RowKind { Item, Add };

    struct Entry {
        VaultRow row;
        GuideFlags guides;
        bool operator==(const Entry&) const = default;
    };

    // What selection mode shows: whether it is on, and each node's check.
    struct Selection {
        bool mode = false;
        std::function<CheckState(const std::string&)> checkOf;
        std::function<bool(const std::string&)> selectable;
    };

    using Values = std::map<std::string, std::vector<std::string>>;

    // The MIME type of a dragged row (its row key as text, for whoever looks).
    static inline const QString kRowMime = QStringLiteral("application/x-ostrel-tree-row");

    explicit VaultTreeModel(QObject* parent = nullptr);

    // Shows these tree rows, changing only what differs from the rows shown.
    void setRows(const std::vector<TreeRow>& rows);
    void setSelection(Selection selection);
    // Profile names per node id.
    void setProfileChips(Values chips);
    // The folder paths per node id of every place a node is linked from.
    void setLinkedPaths(Values paths);

    const Entry& entry(int row) const { return m_entries[static_cast<std::size_t>(row)]; }
    // The tree rows shown, in order (the closing rows left out).
    std::vector<TreeRow> treeRows() const;
    const Selection& selection() const { return m_selection; }
    // The item row of a node (its first), or -1.
    int rowOfNode(const std::string& nodeId) const;
    const std::vector<std::string>* chipsOf(const std::string& nodeId) const;
    int linkedCountOf(const TreeRow& row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QHash<int, QByteArray> roleNames() const override;

    // A dragged item row travels as a TreeRowMime; the list decides what a drop does
    // (dropping changes nothing in the model itself).
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDragActions() const override { return Qt::MoveAction; }
    Qt::DropActions supportedDropActions() const override { return Qt::MoveAction; }
    bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                         const QModelIndex& parent) const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;

    // The tree row a drag carries, when the data came from a tree list of this program.
    static const TreeRowMime* dragged(const QMimeData* data) { return qobject_cast<const TreeRowMime*>(data); }

    // The profile whose tab shows this tree; none for the main tree.
    void setProfileId(std::optional<std::string> id) { m_profileId = std::move(id); }
    const std::optional<std::string>& profileId() const { return m_profileId; }

private:
    void emitChanged(int first, int last);

    std::vector<Entry> m_entries;
    Selection m_selection;
    Values m_chips;
    Values m_linked;
    std::optional<std::string> m_profileId;
};

}  // namespace ostrel
