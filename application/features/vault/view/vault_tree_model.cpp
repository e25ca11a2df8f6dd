/*
 * Holds the rows of a vault tree as one flat list that views read through item roles. setRows
 * turns tree rows into entries, each a row with its guide flags, and diffs them against the shown
 * ones, so that only the part that differs is removed and inserted. Selection, profile chips and
 * linked paths live apart from the entries and are looked up by node id when a role is read, so
 * they outlast a change of rows. A drag takes a copy of one row out as a TreeRowMime, while a drop
 * changes nothing here.
 */
#include "application/features/vault/view/vault_tree_model.h"

#include <QMimeData>

#include <algorithm>

namespace ostrel {

namespace {

// The same row of the list across two versions of the tree: an item row by its place
// (the folder listing it and its id), a closing row by its folder and depth.
bool sameRow(const VaultRow& a, const VaultRow& b) {
    // The std::get calls below rely on both rows being of one kind and would throw on a mix.
    if (a.index() != b.index()) return false;
    if (const auto* ia = std::get_if<ItemRow>(&a)) {
        const auto& ib = std::get<ItemRow>(b);
        // Both ids count, because a secret linked into two folders has a row in each with the same
        // node id. A new name or expansion does not make another row; setRows treats it as a
        // changed value.
        return ia->row.ref.id == ib.row.ref.id && ia->row.parentId == ib.row.parentId;
    }
    const auto& aa = std::get<AddRow>(a);
    const auto& ab = std::get<AddRow>(b);
    return aa.folderId == ab.folderId && aa.depth == ab.depth;
}

std::vector<VaultTreeModel::Entry> entriesOf(const std::vector<TreeRow>& rows) {
    const GuideMap guides = treeGuides(rows);
    std::vector<VaultRow> built = buildVaultRows(rows);
    std::vector<VaultTreeModel::Entry> out;
    out.reserve(built.size());
    for (VaultRow& row : built) {
        GuideFlags flags;
        if (const auto* item = std::get_if<ItemRow>(&row)) {
            flags = itemGuides(guides, item->row);
        } else {
            // A folder that has no guides of its own gives its closing row the flags derived from
            // an empty set.
            const auto it = guides.find(std::get<AddRow>(row).folderId);
            flags = footerGuides(it == guides.end() ? GuideFlags{} : it->second);
        }
        // The row is moved from here, so its flags have to be worked out before this line.
        out.push_back({std::move(row), std::move(flags)});
    }
    return out;
}

QStringList toList(const std::vector<std::string>& texts) {
    QStringList out;
    out.reserve(static_cast<qsizetype>(texts.size()));
    for (const auto& t : texts) out << QString::fromStdString(t);
    return out;
}

}  // namespace

// A list reads the row from the object itself, through row(). The text, such as f1/s7 for node s7
// in folder f1, only gives the data a format. It is built from m_row because the parameter has
// already been moved from.
TreeRowMime::TreeRowMime(TreeRow row, std::optional<std::string> profileId)
    : m_row(std::move(row)), m_profileId(std::move(profileId)) {
    setData(VaultTreeModel::kRowMime, QByteArray::fromStdString(m_row.parentId + "/" + m_row.ref.id));
}

VaultTreeModel::VaultTreeModel(QObject* parent) : QAbstractListModel(parent) {}

// Keeps the matching rows at the front and at the back and replaces what lies between. With A B C
// shown and A X Y C coming, prefix and suffix are both 1: B is removed at row 1, X and Y are
// inserted at rows 1 to 2, and C moves down by one.
void VaultTreeModel::setRows(const std::vector<TreeRow>& rows) {
    std::vector<Entry> next = entriesOf(rows);
    const std::size_t oldN = m_entries.size();
    const std::size_t newN = next.size();
    std::size_t prefix = 0;
    while (prefix < oldN && prefix < newN && sameRow(m_entries[prefix].row, next[prefix].row)) ++prefix;
    std::size_t suffix = 0;
    // Bounded by what the prefix left over, so that no row is matched twice: when A B grows to A B
    // C, the prefix takes both old rows and the suffix stays 0.
    while (suffix < oldN - prefix && suffix < newN - prefix &&
           sameRow(m_entries[oldN - 1 - suffix].row, next[newN - 1 - suffix].row))
        ++suffix;

    // Rows kept in place take their new values; a run of changed ones is one signal.
    std::vector<std::pair<int, int>> changed;
    // Takes only entries outside the middle out of next, which leaves the middle whole for the
    // insertion below. Neighbouring rows join one run: changes at 3, 4 and 7 become 3 to 4 and 7
    // to 7.
    const auto keep = [&](std::size_t oldAt, std::size_t newAt) {
        if (m_entries[oldAt] == next[newAt]) return;
        m_entries[oldAt] = std::move(next[newAt]);
        const int at = static_cast<int>(oldAt);
        if (!changed.empty() && changed.back().second == at - 1)
            changed.back().second = at;
        else
            changed.emplace_back(at, at);
    };
    for (std::size_t i = 0; i < prefix; ++i) keep(i, i);
    for (std::size_t i = 0; i < suffix; ++i) keep(oldN - suffix + i, newN - suffix + i);
    // The signals name rows as they are numbered while the change is made: the kept
    // suffix moves with the middle, so it is announced after the middle is replaced.
    std::vector<std::pair<int, int>> suffixChanged;
    // A run that starts in the prefix is announced right away in the old numbering, even where it
    // reaches into the suffix. That happens only when no old row lies between the two.
    std::erase_if(changed, [&](const auto& run) {
        if (static_cast<std::size_t>(run.first) < prefix) return false;
        suffixChanged.push_back(run);
        return true;
    });
    for (const auto& [first, last] : changed) emitChanged(first, last);

    const int p = static_cast<int>(prefix);
    const int oldMiddle = static_cast<int>(oldN - prefix - suffix);
    const int newMiddle = static_cast<int>(newN - prefix - suffix);
    // The entries change only between a begin and its end call, or views and persistent indexes
    // would lose step with the rows. An empty middle must skip the calls, since its last row would
    // come before its first.
    if (oldMiddle > 0) {
        beginRemoveRows({}, p, p + oldMiddle - 1);
        m_entries.erase(m_entries.begin() + p, m_entries.begin() + p + oldMiddle);
        endRemoveRows();
    }
    if (newMiddle > 0) {
        beginInsertRows({}, p, p + newMiddle - 1);
        m_entries.insert(m_entries.begin() + p, std::make_move_iterator(next.begin() + p),
                         std::make_move_iterator(next.begin() + p + newMiddle));
        endInsertRows();
    }
    // Turns old row numbers into new ones: with one row removed and two inserted, a run at row 2
    // is announced at row 3.
    const int shift = newMiddle - oldMiddle;
    for (const auto& [first, last] : suffixChanged) emitChanged(first + shift, last + shift);
}

// Announces the rows on each call without comparing first, because std::function members cannot be
// compared. Setting the selection again is therefore also how views learn that the callbacks now
// answer differently.
void VaultTreeModel::setSelection(Selection selection) {
    m_selection = std::move(selection);
    // With no rows the range would end at -1, so nothing is announced.
    if (!m_entries.empty()) emitChanged(0, rowCount() - 1);
}

void VaultTreeModel::setProfileChips(Values chips) {
    // Equal values return early, so passing the same chips again causes no repaint.
    if (chips == m_chips) return;
    m_chips = std::move(chips);
    if (!m_entries.empty()) emitChanged(0, rowCount() - 1);
}

void VaultTreeModel::setLinkedPaths(Values paths) {
    if (paths == m_linked) return;
    m_linked = std::move(paths);
    if (!m_entries.empty()) emitChanged(0, rowCount() - 1);
}

// No roles are named, which tells views that any role of these rows may have changed.
void VaultTreeModel::emitChanged(int first, int last) { emit dataChanged(index(first), index(last)); }

std::vector<TreeRow> VaultTreeModel::treeRows() const {
    std::vector<TreeRow> out;
    out.reserve(m_entries.size());
    for (const Entry& e : m_entries)
        if (const auto* item = std::get_if<ItemRow>(&e.row)) out.push_back(item->row);
    return out;
}

// Scans from the top on each call. For a secret linked into several folders this is the place
// listed first, so whoever needs one certain place has to compare parentId as well.
int VaultTreeModel::rowOfNode(const std::string& nodeId) const {
    for (std::size_t i = 0; i < m_entries.size(); ++i)
        if (const auto* item = std::get_if<ItemRow>(&m_entries[i].row); item && item->row.ref.id == nodeId)
            return static_cast<int>(i);
    return -1;
}

// Null covers both a node without an entry and one with an empty list. The pointer leads into
// m_chips and lasts only until setProfileChips replaces the values.
const std::vector<std::string>* VaultTreeModel::chipsOf(const std::string& nodeId) const {
    const auto it = m_chips.find(nodeId);
    return it == m_chips.end() || it->second.empty() ? nullptr : &it->second;
}

int VaultTreeModel::linkedCountOf(const TreeRow& row) const {
    if (row.ref.type == crypto::NodeType::folder) return 0;
    const auto it = m_linked.find(row.ref.id);
    // A single place is not worth a count: one path gives 0, three paths give 3.
    if (it == m_linked.end() || it->second.size() < 2) return 0;
    return static_cast<int>(it->second.size());
}

int VaultTreeModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_entries.size());
}

QVariant VaultTreeModel::data(const QModelIndex& index, int role) const {
    // entry() does not check its row, so indexes that are invalid, out of range or from another
    // model are turned away here.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const Entry& e = entry(index.row());
    if (const auto* add = std::get_if<AddRow>(&e.row)) {
        switch (role) {
            case Qt::DisplayRole:
            case Qt::AccessibleTextRole: return QStringLiteral("Add to ") + QString::fromStdString(add->folderName);
            case KindRole: return static_cast<int>(RowKind::Add);
            // This is the id of the folder being closed, so a reader has to check KindRole before
            // taking the row for the node itself.
            case NodeIdRole: return QString::fromStdString(add->folderId);
            case DepthRole: return add->depth;
            default: return {};
        }
    }
    const TreeRow& row = std::get<ItemRow>(e.row).row;
    const bool folder = row.ref.type == crypto::NodeType::folder;
    switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole: return QString::fromStdString(row.ref.name);
        case KindRole: return static_cast<int>(RowKind::Item);
        case NodeIdRole: return QString::fromStdString(row.ref.id);
        case ParentIdRole: return QString::fromStdString(row.parentId);
        case DepthRole: return row.depth;
        case IsFolderRole: return folder;
        case ExpandedRole: return row.expanded;
        case IconRole: return QString::fromStdString(row.ref.icon);
        case ProfileChipsRole: {
            const auto* chips = chipsOf(row.ref.id);
            return chips ? toList(*chips) : QStringList();
        }
        case LinkedCountRole: return linkedCountOf(row);
        case CheckRole:
            // Outside selection mode the value is invalid rather than an unchecked state, so that
            // a reader can tell a missing check from an empty one.
            if (!m_selection.mode || !m_selection.checkOf) return {};
            return static_cast<int>(m_selection.checkOf(row.ref.id));
        case SelectableRole:
            // Without a selectable callback, every node counts as selectable while the mode is on.
            return m_selection.mode && (!m_selection.selectable || m_selection.selectable(row.ref.id));
        default: return {};
    }
}

Qt::ItemFlags VaultTreeModel::flags(const QModelIndex& index) const {
    // The invalid index stands for the list itself, outside its rows.
    if (!index.isValid()) return Qt::ItemIsDropEnabled;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    if (std::holds_alternative<ItemRow>(entry(index.row()).row)) f |= Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled;
    return f;
}

QHash<int, QByteArray> VaultTreeModel::roleNames() const {
    // Starts from the base names so that the standard roles keep theirs.
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names.insert(KindRole, "kind");
    names.insert(NodeIdRole, "nodeId");
    names.insert(ParentIdRole, "parentId");
    names.insert(DepthRole, "depth");
    names.insert(IsFolderRole, "isFolder");
    names.insert(ExpandedRole, "expanded");
    names.insert(IconRole, "icon");
    names.insert(ProfileChipsRole, "profileChips");
    names.insert(LinkedCountRole, "linkedCount");
    names.insert(CheckRole, "check");
    names.insert(SelectableRole, "selectable");
    return names;
}

QStringList VaultTreeModel::mimeTypes() const { return {kRowMime}; }

// A drag carries a single row: the first item row among the indexes, with closing rows and foreign
// indexes passed over. Null means there is nothing to drag; otherwise the caller owns the result.
QMimeData* VaultTreeModel::mimeData(const QModelIndexList& indexes) const {
    for (const QModelIndex& index : indexes) {
        if (!index.isValid() || index.model() != this) continue;
        const auto* item = std::get_if<ItemRow>(&entry(index.row()).row);
        if (!item) continue;
        return new TreeRowMime(item->row, m_profileId);
    }
    return nullptr;
}

bool VaultTreeModel::canDropMimeData(const QMimeData* data, Qt::DropAction action, int, int,
                                     const QModelIndex&) const {
    // The position is not looked at, because the list judges where a row may land.
    return action == Qt::MoveAction && dragged(data);
}

bool VaultTreeModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                                  const QModelIndex& parent) {
    // The list resolves and carries out the drop through the tree; the rows change when
    // the tree publishes, never here.
    (void)canDropMimeData(data, action, row, column, parent);
    return false;
}

}  // namespace ostrel
