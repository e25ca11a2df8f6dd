/*
 * Shows a VaultTree as a list and turns what the user does there into work on the tree or into
 * signals for the owner. The tree's changed signal leads to refresh, which passes rows, checks and
 * drag rules to the model and view and has syncDetails match the widgets beneath opened secrets to
 * the rows. Input goes the other way: toggles and ticks go straight to the tree, while a drop is
 * first classified by tree_drop::decide. With a profile id the list shows that profile's tree,
 * without one the own tree.
 */
#include "application/features/vault/view/vault_tree_list.h"

#include <QCoreApplication>
#include <QEvent>
#include <QScrollBar>
#include <QWheelEvent>
#include <QLabel>
#include <QVBoxLayout>

#include "application/core/async/detach.h"
#include "application/features/vault/controller/row_values.h"
#include "application/features/vault/controller/vault_tree.h"
#include "application/features/vault/view/vault_tree_accessible.h"
#include "application/shared/confirm_dialog.h"
#include "application/theme/ostrel_theme.h"

namespace ostrel {

VaultTreeList::VaultTreeList(std::shared_ptr<VaultTree> tree, std::optional<std::string> profileId, QWidget* parent)
    : QWidget(parent), m_tree(std::move(tree)), m_profileId(std::move(profileId)),
      m_model(new VaultTreeModel(this)), m_view(new VaultTreeView(m_model, this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    m_model->setProfileId(m_profileId);

    connect(m_tree.get(), &VaultTree::changed, this, &VaultTreeList::refresh);
    // Toggling is a task, so it runs detached with this list as its owner; the new rows arrive
    // later through changed.
    connect(m_view, &VaultTreeView::rowActivated, this, [this](const TreeRow& row) {
        detach(this, m_tree->toggle(row));
    });
    connect(m_view, &VaultTreeView::checkToggled, this, [this](const std::string& id) {
        m_tree->selection().toggleSelected(id);
    });
    connect(m_view, &VaultTreeView::addRequested, this, &VaultTreeList::addRequested);
    connect(m_view, &VaultTreeView::renameRequested, this, &VaultTreeList::renameRequested);
    connect(m_view, &VaultTreeView::deleteRequested, this, &VaultTreeList::deleteFolderRequested);
    connect(m_view, &VaultTreeView::deleteRowRequested, this, &VaultTreeList::deleteRowRequested);
    connect(m_view, &VaultTreeView::rowDropped, this, &VaultTreeList::drop);
    // Asked by key rather than by a drop: no folder is proposed, the secret's own is shown.
    connect(m_view, &VaultTreeView::moveOrCopyRequested, this,
            [this](const TreeRow& row) { emit destinationRequested(row, row.parentId); });
    connect(m_view, &VaultTreeView::rowDragStarted, this, [this] { emit rowDragStarted(m_profileId); });
    connect(m_view, &VaultTreeView::rowDragEnded, this, &VaultTreeList::rowDragEnded);
    // The tree may already hold rows, and no signal would come for those.
    refresh();
}

VaultTreeList::~VaultTreeList() = default;

// Either source may be null, which empties its values in the model. The former sources are
// disconnected first, so that they no longer write to the model and setting the same source twice
// does not connect it twice.
void VaultTreeList::setRowValues(RowValues* profileChips, RowValues* linkedPaths) {
    if (m_chips) disconnect(m_chips, nullptr, this, nullptr);
    if (m_linked) disconnect(m_linked, nullptr, this, nullptr);
    m_chips = profileChips;
    m_linked = linkedPaths;
    // Reads the member when it runs and not a captured source, so it shows whichever source is set
    // by then.
    const auto showChips = [this] { m_model->setProfileChips(m_chips ? m_chips->value() : VaultTreeModel::Values{}); };
    const auto showLinked = [this] {
        m_model->setLinkedPaths(m_linked ? m_linked->value() : VaultTreeModel::Values{});
    };
    if (m_chips) connect(m_chips, &RowValues::changed, this, showChips);
    if (m_linked) connect(m_linked, &RowValues::changed, this, showLinked);
    showChips();
    showLinked();
}

// Fills in details for secrets that are already open. Details already in place stay, even if
// another factory made them.
void VaultTreeList::setDetailsFactory(DetailsFactory factory) {
    m_detailsFactory = std::move(factory);
    syncDetails();
}

// The key holds the parent as well as the node, so one secret listed under two folders has
// separate details in each. Null also comes back when the widget has been deleted meanwhile.
QWidget* VaultTreeList::detailsOf(const std::string& parentId, const std::string& nodeId) const {
    const auto it = m_details.find({parentId, nodeId});
    return it == m_details.end() ? nullptr : it->second.data();
}

// Works in two passes: the first keeps or makes a widget for each expanded secret and notes it in
// a new map, the second removes the widgets that did not get into that map. Running it again with
// unchanged rows changes nothing.
void VaultTreeList::syncDetails() {
    // Drop what no longer sits under an expanded secret (the view deletes a widget whose
    // row went away by itself).
    std::map<std::pair<std::string, std::string>, QPointer<QWidget>> kept;
    for (int i = 0; i < m_model->rowCount(); ++i) {
        const auto* item = std::get_if<ItemRow>(&m_model->entry(i).row);
        if (!item || !item->row.expanded || item->row.ref.type != crypto::NodeType::secret) continue;
        const TreeRow& row = item->row;
        const std::pair<std::string, std::string> key{row.parentId, row.ref.id};
        const QModelIndex index = m_model->index(i);
        QWidget* shown = m_view->indexWidget(index);
        const auto found = m_details.find(key);
        // Reuse requires the remembered widget to be the one now on this very row. It keeps its
        // state, such as scroll position or typed text, because it is not rebuilt.
        if (found != m_details.end() && found->second && found->second == shown) {
            kept.emplace(key, shown);
            continue;
        }
        // No factory, or one that returns null, leaves the secret open without details; the next
        // sync asks again.
        if (!m_detailsFactory) continue;
        QWidget* details = m_detailsFactory(row);
        if (!details) continue;
        // A click on the details' own background is theirs, not the row's; the wheel
        // scrolls the list (the filter sees to both).
        details->installEventFilter(this);
        // The view takes ownership and moves the widget under its viewport. The accessible
        // interface depends on that parent, so placedBeneathRow has to follow this line.
        m_view->setIndexWidget(index, details);
        placedBeneathRow(details);
        kept.emplace(key, details);
        // The view has measured the row without the details; this makes it ask for the height
        // again.
        emit m_view->rowDelegate()->sizeHintChanged(index);
    }
    for (auto& [key, widget] : m_details) {
        if (!widget || kept.contains(key)) continue;
        // Still placed on a row that no longer shows details: take it off that row.
        for (int i = 0; i < m_model->rowCount(); ++i) {
            const QModelIndex index = m_model->index(i);
            if (m_view->indexWidget(index) == widget) {
                m_view->setIndexWidget(index, nullptr);
                emit m_view->rowDelegate()->sizeHintChanged(index);
                break;
            }
        }
        // Deletion waits for the event loop, so a handler of the widget that led to this call can
        // still finish.
        if (widget) widget->deleteLater();
    }
    m_details = std::move(kept);
}

// Installed on the details widgets. Qt passes a mouse or wheel event up from a child that ignored
// it, so what arrives here is what no control inside has used.
bool VaultTreeList::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
            // Not taken by any control inside the details: it stops here rather than
            // selecting, opening or closing the row beneath.
            event->accept();
            return true;
        case QEvent::Wheel: {
            // Not taken by any control inside the details (a speed box takes its own): the
            // list scrolls, as it does over any row.
            const auto* wheel = static_cast<QWheelEvent*>(event);
            // Picks the scroll bar by the larger movement: (0, 120) goes to the vertical one,
            // (120, 0) to the horizontal one, and a tie to the vertical one.
            const bool across = std::abs(wheel->angleDelta().x()) > std::abs(wheel->angleDelta().y());
            QScrollBar* bar = across ? m_view->horizontalScrollBar() : m_view->verticalScrollBar();
            // A new event is needed because the position has to be in the scroll bar's
            // coordinates; the rest is copied, so touchpad phases and pixel steps still work.
            QWheelEvent forwarded(bar->mapFromGlobal(wheel->globalPosition()), wheel->globalPosition(),
                                  wheel->pixelDelta(), wheel->angleDelta(), wheel->buttons(), wheel->modifiers(),
                                  wheel->phase(), wheel->inverted(), wheel->source(), wheel->pointingDevice());
            QCoreApplication::sendEvent(bar, &forwarded);
            // Passes on the scroll bar's answer, so a turn it did not use is not reported as used.
            event->setAccepted(forwarded.isAccepted());
            return true;
        }
        default: break;
    }
    // Details grow once their secret is read: the row grows with them.
    if (event->type() == QEvent::LayoutRequest) {
        for (const auto& [key, widget] : m_details) {
            if (widget != watched) continue;
            // The row is searched for each time, since its number may have changed after the
            // details were placed; -1 means they are on no row now.
            const int row = [&] {
                for (int i = 0; i < m_model->rowCount(); ++i)
                    if (m_view->indexWidget(m_model->index(i)) == widget) return i;
                return -1;
            }();
            if (row >= 0) emit m_view->rowDelegate()->sizeHintChanged(m_model->index(row));
            break;
        }
    }
    // A layout request is watched but not consumed, so the details still lay themselves out.
    return QWidget::eventFilter(watched, event);
}

// Runs on every change of the tree and so avoids work that is not needed. The order matters: the
// rows go in first, because checks, details and the scroll at the end all refer to rows of the
// model.
void VaultTreeList::refresh() {
    const VaultTreeState& state = m_tree->state();
    // A change that leaves the row list as it was, such as a tick, skips resetting the model and
    // syncing the details.
    if (state.rowList() != m_seenRows) {
        m_seenRows = state.rowList();
        m_model->setRows(state.rows());
        syncDetails();
    }
    // Checks are read from the tree as rows are painted; any change while selecting (or
    // leaving it) repaints them.
    if (state.selectionMode() || m_seenSelectionMode) {
        // Remembering the mode gives one more pass after it ends: with the mode now off and the
        // remembered value still true, the model is told once to drop its checks, and later calls
        // skip this block.
        m_seenSelectionMode = state.selectionMode();
        VaultTreeModel::Selection shown;
        shown.mode = state.selectionMode();
        // Asks the tree at the time of painting, so the model holds no copy of the ticks that
        // could go stale.
        shown.checkOf = [tree = m_tree.get()](const std::string& id) { return tree->selection().checkStateOf(id); };
        shown.selectable = [tree = m_tree.get()](const std::string& id) { return tree->selection().folderSelectable(id); };
        m_model->setSelection(std::move(shown));
    }
    // Nothing can be dragged while selecting. Otherwise a profile's rows can be dragged in
    // whatever order they are shown, but the own tree's only in manual order.
    m_view->setRowsDraggable(!state.selectionMode() && (m_profileId || m_tree->order() == SortOrder::manual));
    m_view->setHomeRootId(m_profileId ? std::nullopt : state.homeRootId());
    if (const auto& target = state.revealTarget()) {
        // The request is reported as handled after the scroll, since target refers into the tree's
        // state; without the report, the next refresh could scroll again.
        m_view->scrollToNode(*target);
        m_tree->revealHandled();
    }
}

// An empty id and the home root both mean the top level. A folder the tree has not opened has no
// readable name here and becomes "another folder".
QString VaultTreeList::locationName(const std::string& folderId) const {
    if (folderId.empty() || folderId == m_tree->state().homeRootId()) return QStringLiteral("the top level");
    if (const auto node = m_tree->opened(folderId))
        return QStringLiteral("\"") + QString::fromStdString(node->payload->name) + QStringLiteral("\"");
    return QStringLiteral("another folder");
}

// Leaves the decision to tree_drop::decide and only carries it out. A reorder is done at once, a
// folder move asks first, and the other outcomes are passed to the owner as signals; a result that
// is none of these does nothing.
void VaultTreeList::drop(const TreeRow& row, const std::optional<TreeDrop>& drop,
                         const std::optional<std::string>& source) {
    const std::vector<TreeRow>& rows = m_tree->state().rows();
    const tree_drop::Action action = tree_drop::decide({row, rows, drop, m_profileId, source});
    if (const auto* reorder = std::get_if<tree_drop::Reorder>(&action)) {
        detach(this, m_tree->edits().moveNode(reorder->oldParentId, reorder->index, reorder->newParentId, reorder->nodeId));
    } else if (const auto* move = std::get_if<tree_drop::ConfirmFolderMove>(&action)) {
        // Dereferences the drop, so decide must choose this outcome only when there is one.
        confirmFolderMove(row, *drop, move->destinationId, move->intoFolder);
    } else if (const auto* choose = std::get_if<tree_drop::ChooseDestination>(&action)) {
        emit destinationRequested(row, choose->destinationId);
    } else if (const auto* tab = std::get_if<tree_drop::TabDrop>(&action)) {
        emit tabDropRequested(*tab);
    } else if (const auto* share = std::get_if<tree_drop::FolderShare>(&action)) {
        emit folderShareRequested(*share);
    }
}

// The destination id serves the dialog's text only; the move itself follows the drop.
void VaultTreeList::confirmFolderMove(const TreeRow& row, const TreeDrop& drop, const std::string& destinationId,
                                      bool intoFolder) {
    auto* dialog = new ConfirmDialog(moveTitle(QString::fromStdString(row.ref.name)), kMove, this);
    const auto labelled = [&](const QString& label, const QString& place) {
        auto* small = new QLabel(label);
        OstrelTypography::apply(small, OstrelTheme::current().text.labelSmall.withTone(Tone::Muted));
        auto* text = new QLabel(place);
        OstrelTypography::apply(text, OstrelTheme::current().text.bodyLarge);
        dialog->body()->addWidget(small);
        dialog->body()->addWidget(text);
    };
    labelled(kFrom, locationName(row.parentId));
    dialog->body()->addItem(new QSpacerItem(0, 8));
    labelled(kTo, locationName(destinationId));
    QPointer<VaultTreeList> self(this);
    // The answer may come after the list is gone, hence the guarded pointer. The row and the drop
    // are copied because the caller's references need not last that long.
    dialog->ask([self, row, drop, intoFolder](bool yes) {
        if (!yes || !self) return;
        // Dropping onto a folder's row puts the item into that folder; otherwise it goes to the
        // given index under the drop's parent.
        if (intoFolder && drop.row)
            detach(self, self->m_tree->edits().dropInto(row, *drop.row));
        else
            detach(self, self->m_tree->edits().moveNode(row.parentId, drop.index, drop.parentId, row.ref.id));
    });
}

}  // namespace ostrel
