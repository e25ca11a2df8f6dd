/*
 * Builds a sheet that lists the vault's folders as a tree with check boxes and moves or copies one
 * item into the ticked ones. The constructor lays out the widgets with the list disabled; load()
 * then fetches the folders and the set that already holds the item, and showFolders() fills the
 * list. Ticks arrive in itemChanged(), which keeps m_selected in tick order and refreshes the
 * summary and buttons. apply() runs the move or copy, then either closes the sheet through
 * answer(true) or shows the reason through fail(). The coroutines check that the sheet still
 * exists after waiting, before they touch it again.
 */
#include "application/features/vault/view/move_or_copy_sheet.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <map>

#include "application/core/async/detach.h"
#include "application/features/vault/controller/vault_tree.h"
#include "application/shared/haptics.h"
#include "application/theme/material_icons.h"
#include "application/theme/ostrel_theme.h"

namespace ostrel {

namespace {

// Holds the folder's id on column 0, so itemChanged() and folderItem() can identify a folder
// without relying on its title.
constexpr int kIdRole = Qt::UserRole + 1;
constexpr char32_t kFolderGlyph = 0xE2C7;

// The label is created without a parent; the layout it is added to gives it one, and with it an
// owner.
QLabel* styled(const QString& text, const TextStyle& style) {
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    OstrelTypography::apply(label, style);
    return label;
}

}  // namespace

// Ends with a sheet that can be cancelled but not applied, because m_loaded stays false until
// showFolders() has run.
MoveOrCopySheet::MoveOrCopySheet(std::shared_ptr<VaultTree> tree, TreeRow row, std::string proposedId,
                                 QWidget* parent)
    : Sheet(parent), m_tree(std::move(tree)), m_row(std::move(row)), m_proposed(std::move(proposedId)) {
    setObjectName(QStringLiteral("moveOrCopySheet"));
    setAccessibleName(kTitle);
    const OstrelTypography& text = OstrelTheme::current().text;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(4);
    layout->addWidget(styled(kTitle, text.titleLarge));
    layout->addWidget(styled(QString::fromStdString(m_row.ref.name), text.titleSmall.withTone(Tone::Accent)));
    layout->addSpacing(8);
    layout->addWidget(styled(kFrom, text.labelSmall.withTone(Tone::Muted)));
    m_from = styled(QStringLiteral("\u2026"), text.bodyMedium.withTone(Tone::Muted));
    layout->addWidget(m_from);
    layout->addSpacing(8);
    layout->addWidget(styled(kTo, text.labelSmall.withTone(Tone::Muted)));

    m_list = new QTreeWidget;
    m_list->setObjectName(QStringLiteral("destinationFolders"));
    m_list->setAccessibleName(kTo);
    m_list->setColumnCount(2);
    m_list->header()->hide();
    m_list->header()->setStretchLastSection(false);
    m_list->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_list->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    m_list->setIndentation(16);
    m_list->setMinimumHeight(160);
    // Nothing can be ticked until showFolders() has filled the list and enabled it again.
    m_list->setEnabled(false);
    layout->addWidget(m_list, 1);
    connect(m_list, &QTreeWidget::itemChanged, this, &MoveOrCopySheet::itemChanged);
    // Activating a row flips its check box, and that change reaches itemChanged() like a direct
    // click on the box. Rows that already hold the item lack the checkable flag and are left
    // alone.
    connect(m_list, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* item) {
        if (item->flags() & Qt::ItemIsUserCheckable)
            item->setCheckState(0, item->checkState(0) == Qt::Checked ? Qt::Unchecked : Qt::Checked);
    });

    layout->addSpacing(8);
    m_summary = styled(kChoose, text.bodySmall.withTone(Tone::Muted));
    layout->addWidget(m_summary);
    m_failure = styled(QString(), text.bodyMedium);
    setRole(m_failure, WidgetRole::Snack);
    m_failure->hide();
    layout->addWidget(m_failure);
    layout->addSpacing(12);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    m_cancel = new QPushButton(kCancel);
    setRole(m_cancel, WidgetRole::TextButton);
    m_move = new QPushButton(kMove);
    setRole(m_move, WidgetRole::OutlinedButton);
    m_copy = new QPushButton(kCopy);
    setRole(m_copy, WidgetRole::FilledButton);
    for (QPushButton* b : {m_cancel, m_move, m_copy}) buttons->addWidget(b, 1);
    layout->addLayout(buttons);
    layout->addWidget(styled(kNote, text.labelSmall.withTone(Tone::Muted)));
    connect(m_cancel, &QPushButton::clicked, this, &Sheet::dismiss);
    connect(m_move, &QPushButton::clicked, this, [this] { detach(this, apply(true)); });
    connect(m_copy, &QPushButton::clicked, this, [this] { detach(this, apply(false)); });
    // Has to come after the three buttons exist, since setBusy() dereferences them. It leaves
    // "Cancel" on and the other two off.
    setBusy(false);
}

// Waits for two queries in turn and shows nothing until both have answered, so the list never
// appears without its "already here" marks.
QCoro::Task<void> MoveOrCopySheet::load() {
    // The sheet can be deleted while a query is pending. The QPointer turns null then, and the
    // shared pointer copied below keeps the tree alive for the coroutine without the sheet.
    QPointer<MoveOrCopySheet> self(this);
    std::shared_ptr<VaultTree> tree = m_tree;
    QCoro::Task<std::vector<FolderNode>> listing = tree->selection().folderTree();
    std::vector<FolderNode> folders = co_await std::move(listing);
    if (!self) co_return;
    QCoro::Task<std::set<std::string>> holding = tree->selection().foldersContaining(m_row.ref.id);
    std::set<std::string> containing = co_await std::move(holding);
    if (!self) co_return;
    showFolders(std::move(folders), std::move(containing));
}

// Builds the items in one pass, so a parent has to come before its children in the list. A folder
// whose parent has not been met yet becomes a top-level item.
void MoveOrCopySheet::showFolders(std::vector<FolderNode> folders, std::set<std::string> containing) {
    m_folders = std::move(folders);
    m_containing = std::move(containing);
    m_loaded = true;
    // Setting text, icon and check state makes the list emit itemChanged. While this flag is set
    // the handler ignores those signals, so filling neither taps nor alters m_selected.
    m_filling = true;
    m_list->clear();
    std::map<std::string, QTreeWidgetItem*> items;
    const QIcon icon = MaterialIcons::icon(kFolderGlyph, Tone::Muted);
    for (const FolderNode& folder : m_folders) {
        const auto parent = items.find(folder.parentId);
        auto* item = parent == items.end() ? new QTreeWidgetItem(m_list) : new QTreeWidgetItem(parent->second);
        item->setText(0, QString::fromStdString(folder.title));
        item->setIcon(0, icon);
        item->setData(0, kIdRole, QString::fromStdString(folder.id));
        if (m_containing.contains(folder.id)) {
            item->setText(1, kAlreadyHere);
            // Enabled alone leaves the row readable and its children reachable, but it can be
            // neither ticked nor selected.
            item->setFlags(Qt::ItemIsEnabled);
            item->setForeground(0, colors().textMuted);
            item->setForeground(1, colors().textMuted);
        } else {
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
            item->setCheckState(0, Qt::Unchecked);
        }
        items[folder.id] = item;
    }
    // The proposed folder is chosen unless the item is in it already, and shown: its
    // ancestors open, the folder itself closed.
    if (const auto proposed = items.find(m_proposed); proposed != items.end()) {
        if (!m_containing.contains(m_proposed)) {
            proposed->second->setCheckState(0, Qt::Checked);
            // Recorded by hand, because itemChanged() is still ignoring the tick set on the line
            // before.
            m_selected.push_back(m_proposed);
        }
        for (QTreeWidgetItem* up = proposed->second->parent(); up; up = up->parent()) up->setExpanded(true);
        m_list->setCurrentItem(proposed->second);
    }
    m_filling = false;
    m_from->setText(pathOf(m_folders, m_row.parentId));
    // Comes before the focus step below, as a disabled widget does not take the focus.
    m_list->setEnabled(true);
    refreshSummary();
    setBusy(false);
    // The keyboard, parked on "Cancel" while the list loaded, goes to the folders.
    if (QWidget* focused = QApplication::focusWidget(); !focused || focused == m_cancel || focused == this)
        m_list->setFocus(Qt::OtherFocusReason);
}

// Brings m_selected in line with one check box. Both branches test for presence first, so a change
// that leaves the tick as it was, such as new text, neither adds an id twice nor removes a missing
// one.
void MoveOrCopySheet::itemChanged(QTreeWidgetItem* item) {
    if (m_filling || !item) return;
    const std::string id = item->data(0, kIdRole).toString().toStdString();
    const bool picked = item->checkState(0) == Qt::Checked;
    const auto at = std::find(m_selected.begin(), m_selected.end(), id);
    if (picked && at == m_selected.end()) m_selected.push_back(id);
    if (!picked && at != m_selected.end()) m_selected.erase(at);
    Haptics::tap();
    refreshSummary();
    // Passes the current state back in: the aim is to recompute whether "Move" and "Copy" are
    // available now that the selection may have become empty or non-empty.
    setBusy(m_busy);
}

void MoveOrCopySheet::refreshSummary() {
    if (m_selected.empty()) {
        m_summary->setText(kChoose);
        return;
    }
    QStringList paths;
    for (const std::string& id : m_selected) paths << pathOf(m_folders, id);
    // Sorts just the displayed paths; m_selected keeps the tick order that apply() hands on.
    // Ticking "Work" and then "Mail" reads "2 selected: Mail, Work".
    paths.sort();
    m_summary->setText(QString::number(m_selected.size()) + QStringLiteral(" selected: ") +
                       paths.join(QStringLiteral(", ")));
}

// The one place that switches the buttons. "Move" and "Copy" need three things at once: nothing
// running, folders loaded and at least one chosen. "Cancel" needs just the first, so it works
// during loading but not during an apply.
void MoveOrCopySheet::setBusy(bool busy) {
    m_busy = busy;
    m_cancel->setEnabled(!busy);
    const bool can = !busy && m_loaded && !m_selected.empty();
    m_move->setEnabled(can);
    m_copy->setEnabled(can);
}

void MoveOrCopySheet::fail(const QString& text) {
    m_failure->setText(text);
    m_failure->show();
    setBusy(false);
}

// Runs one move or copy at a time and collects the outcome in a string: empty means it worked.
// Both the checks after the call and a thrown exception fill that string, so one place below
// decides between closing and reporting.
QCoro::Task<void> MoveOrCopySheet::apply(bool move) {
    if (m_selected.empty() || m_busy) co_return;
    setBusy(true);
    m_failure->hide();
    // From here to the end of the try block the coroutine uses its own copies of tree, row and
    // choice. The work can therefore finish after the sheet is gone, and ticks made meanwhile do
    // not change it.
    QPointer<MoveOrCopySheet> self(this);
    std::shared_ptr<VaultTree> tree = m_tree;
    const TreeRow row = m_row;
    const std::vector<std::string> chosen = m_selected;
    QString failure;
    try {
        if (move) {
            QCoro::Task<void> moving = tree->edits().moveToMany(chosen, row.parentId, row.ref.id);
            co_await std::move(moving);
            // The tree keeps quiet about a move that did not happen: look where it is now.
            const auto target = std::find_if(chosen.begin(), chosen.end(),
                                             [&](const std::string& id) { return id != row.parentId; });
            // The folder the item came from proves nothing, so the first other choice is checked.
            // With A and B chosen and the item coming from A, B must hold it afterwards. If A is
            // the sole choice there is nothing to check.
            if (target != chosen.end()) {
                QCoro::Task<std::set<std::string>> holding = tree->selection().foldersContaining(row.ref.id);
                const std::set<std::string> now = co_await std::move(holding);
                if (!now.contains(*target)) failure = kMoveFailed;
            }
        } else {
            QCoro::Task<CopyResult> copying = tree->edits().copyTo(chosen, row.parentId, row.ref.id);
            const CopyResult copied = co_await std::move(copying);
            // Just a count of zero is reported; with one copy or more the sheet closes.
            if (copied.copies == 0) failure = kCopyFailed;
        }
    } catch (const std::exception& error) {
        failure = (move ? kMoveFailed : kCopyFailed) + QStringLiteral(" ") + QString::fromUtf8(error.what());
    }
    // Stands after the try block so that it covers success, failure and exception alike before a
    // member is touched.
    if (!self) co_return;
    if (!failure.isEmpty()) {
        fail(failure);
        co_return;
    }
    answer(true);
}

// Searches the whole tree, nested items included, and returns null for an id that is not listed,
// as is the case before the folders are loaded.
QTreeWidgetItem* MoveOrCopySheet::folderItem(const std::string& id) const {
    const QString wanted = QString::fromStdString(id);
    for (QTreeWidgetItemIterator it(m_list); *it; ++it)
        if ((*it)->data(0, kIdRole).toString() == wanted) return *it;
    return nullptr;
}

QString MoveOrCopySheet::fromText() const { return m_from->text(); }
QString MoveOrCopySheet::summaryText() const { return m_summary->text(); }
// Hiding the label keeps its old text, so visibility decides whether there is a failure to report.
QString MoveOrCopySheet::failureText() const { return m_failure->isVisible() ? m_failure->text() : QString(); }

// Climbs from the folder to its outermost ancestor, putting each title in front. For "Bank" inside
// "Work" the names grow from [Bank] to [Work, Bank] and give "Work / Bank". The climb ends at the
// first id that is not in the list, so an unknown folder reads "Top level".
QString MoveOrCopySheet::pathOf(const std::vector<FolderNode>& folders, const std::string& folderId) {
    std::map<std::string, const FolderNode*> byId;
    for (const FolderNode& f : folders) byId[f.id] = &f;  // a folder listed twice keeps its last entry
    QStringList names;
    std::set<std::string> visited;
    std::string id = folderId;
    for (auto it = byId.find(id); it != byId.end(); it = byId.find(id)) {
        // Folders that name each other as parent would otherwise keep this loop going forever; a
        // repeated id ends it.
        if (!visited.insert(id).second) break;
        names.prepend(QString::fromStdString(it->second->title));
        id = it->second->parentId;
    }
    return names.isEmpty() ? kTopLevel : names.join(QStringLiteral(" / "));
}

QCoro::Task<void> showDropDestinationSheet(QWidget* anchor, std::shared_ptr<VaultTree> tree, TreeRow row,
                                           std::string proposedId) {
    auto* sheet = new MoveOrCopySheet(std::move(tree), std::move(row), std::move(proposedId));
    // Loading is not awaited, so the sheet can open with its list disabled while the folders are
    // on their way.
    detach(sheet, sheet->load());
    QCoro::Task<std::optional<bool>> shown = showSheet<bool>(anchor, sheet);
    co_await std::move(shown);
}

}  // namespace ostrel
