/*
 * Turns mouse, keyboard and drag input on the vault list into signals, and leaves the tree and its
 * rows for the receivers to change. Clicks go through act() and keys through handleKey(), which
 * both look the row up in the model and emit what it stands for. For a drag over the list,
 * prepareDrop() builds a resolver from the rows and their places, updateDrop() asks it for the
 * landing place, paintEvent() marks that place, and endDrop() clears it all. dropEvent() then
 * passes the row, the place and the source profile on in rowDropped.
 */
#include "application/features/vault/view/vault_tree_view.h"

#include <QDrag>
#include <QPointer>
#include <QDragEnterEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>

#include "application/features/vault/view/auto_scroll.h"
#include "application/features/vault/view/vault_tree_accessible.h"
#include "application/features/vault/view/tree_guide_geometry.h"
#include "application/theme/ostrel_theme.h"

namespace ostrel {

namespace {

// Null for a closing row and for a row outside the list, so callers may pass -1 for no row. The
// pointer leads into the model's entries and must not be used once the rows have changed.
const TreeRow* itemAt(const VaultTreeModel& model, int row) {
    if (row < 0 || row >= model.rowCount()) return nullptr;
    const auto* item = std::get_if<ItemRow>(&model.entry(row).row);
    return item ? &item->row : nullptr;
}

// The counterpart of itemAt: for a row inside the list, exactly one of the two returns a pointer.
const AddRow* addAt(const VaultTreeModel& model, int row) {
    if (row < 0 || row >= model.rowCount()) return nullptr;
    return std::get_if<AddRow>(&model.entry(row).row);
}

bool isFolder(const TreeRow& row) { return row.ref.type == crypto::NodeType::folder; }

// The row a drag carries, when it came from a tree list of this program.
const TreeRowMime* carried(const QDropEvent* event) { return VaultTreeModel::dragged(event->mimeData()); }

}  // namespace

VaultTreeView::VaultTreeView(VaultTreeModel* model, QWidget* parent)
    : QListView(parent), m_model(model), m_delegate(new TreeRowDelegate(this)) {
    installVaultTreeAccessibility();
    setObjectName(QStringLiteral("vaultTree"));
    setAccessibleName(kAccessibleName);
    setModel(model);
    setItemDelegate(m_delegate);
    setSelectionMode(QAbstractItemView::SingleSelection);
    // Scroll values are pixels from here on, and the sums in scrollToNode, showCurrent and
    // updateDrop count on that.
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    // keepClearOf sets all four margins anew, so it has to repeat the left, top and right values
    // given here.
    setViewportMargins(8, 8, 8, 0);
    setSpacing(0);
    // The drag scrolls by AutoScroll's steps instead. Off, the view no longer follows the
    // current row either: keyPressEvent does that for the keyboard.
    setAutoScroll(false);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::MoveAction);
    setDropIndicatorShown(false);  // the list paints where the row would land
    setMouseTracking(true);
    viewport()->setAutoFillBackground(false);
    setAttribute(Qt::WA_TranslucentBackground);
    setStyleSheet(QString());
    m_autoScroll.setInterval(AutoScroll::kTickMs);
    connect(&m_autoScroll, &QTimer::timeout, this, &VaultTreeView::autoScrollTick);
    // Rows come after the keyboard does (the tree loads once the screen shows): the first
    // becomes current then, so that the list shows where the keyboard is.
    connect(model, &QAbstractItemModel::modelReset, this, &VaultTreeView::ensureCurrent);
    connect(model, &QAbstractItemModel::layoutChanged, this, &VaultTreeView::ensureCurrent);
    connect(model, &QAbstractItemModel::rowsInserted, this, &VaultTreeView::ensureCurrent);
}

// Only dragging out is switched. Drops stay accepted either way, so a row from another list can
// still land here.
void VaultTreeView::setRowsDraggable(bool draggable) {
    setDragEnabled(draggable);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
}

// Takes the same path as a click: an item row acts as its Row part, a closing row as its AddItem
// part. A row outside the list is ignored.
void VaultTreeView::activateRow(int row) {
    if (row < 0 || row >= m_model->rowCount()) return;
    setCurrentIndex(m_model->index(row));
    act(itemAt(*m_model, row) ? TreeRowDelegate::Part::Row : TreeRowDelegate::Part::AddItem, row);
}

void VaultTreeView::keepClearOf(const QWidget& button, int margin) {
    // isHidden() is true only for a button that was hidden explicitly, so one in a window not yet
    // shown still gets its space. A button 56 high with a margin of 16 gives an inset of 72. The
    // height is read now, so a later change of size needs another call.
    const int inset = button.isHidden() ? 0 : button.height() + margin;
    if (viewportMargins().bottom() != inset) setViewportMargins(8, 8, 8, inset);
}

bool VaultTreeView::scrollToNode(const std::string& nodeId) {
    const int row = m_model->rowOfNode(nodeId);
    if (row < 0) return false;
    const QModelIndex index = m_model->index(row);
    setCurrentIndex(index);
    const QRect rect = visualRect(index);
    // Puts the row 30 percent down the viewport. visualRect is relative to the viewport, so the
    // offset is added first: at offset 200, with the row at 400 and a viewport 500 high, the
    // target is 200 + 400 - 150 = 450. The clamp handles rows near either end.
    const int target = verticalOffset() + rect.top() - static_cast<int>(viewport()->height() * 0.3);
    verticalScrollBar()->setValue(std::clamp(target, 0, verticalScrollBar()->maximum()));
    return true;
}

// A part that does not belong to the kind of row emits nothing, and neither does None. Each call
// emits at most one signal, so the row is not read again after a receiver may have changed the
// list.
void VaultTreeView::act(TreeRowDelegate::Part part, int row) {
    using Part = TreeRowDelegate::Part;
    if (const TreeRow* item = itemAt(*m_model, row)) {
        if (part == Part::Check) emit checkToggled(item->ref.id);
        if (part == Part::Row) emit rowActivated(*item);
        return;
    }
    const AddRow* add = addAt(*m_model, row);
    if (!add) return;
    if (part == Part::AddItem) emit addRequested(add->folderId);
    if (part == Part::RenameFolder) emit renameRequested(add->folderId);
    if (part == Part::DeleteFolder) emit deleteRequested(add->folderId);
}

void VaultTreeView::mousePressEvent(QMouseEvent* event) {
    // Any press first clears the last one, so the release after a right or middle press finds no
    // row to act on.
    m_pressed = TreeRowDelegate::Part::None;
    m_pressedRow = -1;
    if (event->button() == Qt::LeftButton) {
        const QModelIndex index = indexAt(event->position().toPoint());
        if (index.isValid()) {
            m_pressedRow = index.row();
            m_pressed = m_delegate->partAt(*m_model, index.row(), visualRect(index), event->position().toPoint());
        }
    }
    QListView::mousePressEvent(event);
}

void VaultTreeView::mouseReleaseEvent(QMouseEvent* event) {
    QListView::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton || m_pressedRow < 0) return;
    const QModelIndex index = indexAt(event->position().toPoint());
    const auto part = index.isValid()
                          ? m_delegate->partAt(*m_model, index.row(), visualRect(index), event->position().toPoint())
                          : TreeRowDelegate::Part::None;
    const int row = m_pressedRow;
    const auto pressed = m_pressed;
    m_pressedRow = -1;
    // A click counts only when it ends on the part where it began; sliding off a row or from its
    // check to its text does nothing. An invalid index has row -1, which never equals a pressed
    // row. The act comes last, after the press is cleared, because its signals can change the
    // rows.
    if (index.row() == row && part == pressed) act(part, row);
}

// Qt sends this event in place of the second press, so without it the second release would find no
// pressed row.
void VaultTreeView::mouseDoubleClickEvent(QMouseEvent* event) {
    // A double click is two clicks: each opens or closes the row once.
    mousePressEvent(event);
}

void VaultTreeView::keyPressEvent(QKeyEvent* event) {
    // Persistent, because the key may insert or remove rows above the current one. The index then
    // moves along with its row, and the list scrolls only if another row became current.
    const QPersistentModelIndex before = currentIndex();
    handleKey(event);
    if (currentIndex() != before) showCurrent();
}

void VaultTreeView::focusInEvent(QFocusEvent* event) {
    QListView::focusInEvent(event);
    // A click picks its own row, so only focus that came some other way falls back to the first
    // one.
    if (event->reason() != Qt::MouseFocusReason) ensureCurrent();
}

void VaultTreeView::ensureCurrent() {
    if (!hasFocus() || currentIndex().isValid() || m_model->rowCount() == 0) return;
    // NoUpdate makes the row current without selecting it.
    selectionModel()->setCurrentIndex(m_model->index(0), QItemSelectionModel::NoUpdate);
}

void VaultTreeView::showCurrent() {
    const QModelIndex index = currentIndex();
    if (!index.isValid()) return;
    // The row's own line, not the opened secret beneath it, which may be taller than the
    // list: that line is what the keyboard acts on.
    const QRect row = visualRect(index);
    const int line = std::min(row.height(), TreeRowDelegate::kItemHeight);
    const int bottom = viewport()->height();
    QScrollBar* bar = verticalScrollBar();
    if (row.top() < 0) bar->setValue(bar->value() + row.top());
    else if (row.top() + line > bottom) bar->setValue(bar->value() + row.top() + line - bottom);
}

// Keys that mean something for the current row are accepted here; the others reach QListView at
// the end, which handles moving up and down. With no current row, both item and add are null.
void VaultTreeView::handleKey(QKeyEvent* event) {
    const int row = currentIndex().isValid() ? currentIndex().row() : -1;
    const TreeRow* item = itemAt(*m_model, row);
    const AddRow* add = addAt(*m_model, row);
    const bool selecting = m_model->selection().mode;
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (item) emit rowActivated(*item);
            if (add) emit addRequested(add->folderId);
            if (item || add) return event->accept();
            break;
        case Qt::Key_Space:
            // In selection mode Space ticks the row, while Enter still activates it.
            if (item && selecting) {
                emit checkToggled(item->ref.id);
                return event->accept();
            }
            if (item) {
                emit rowActivated(*item);
                return event->accept();
            }
            break;
        case Qt::Key_Right:
            if (item && isFolder(*item) && !item->expanded) emit rowActivated(*item);
            // Accepted on every row, even where nothing opens, so QListView never gets the key.
            return event->accept();
        case Qt::Key_Left:
            if (item && isFolder(*item) && item->expanded) {
                emit rowActivated(*item);
            } else if (item && !item->parentId.empty()) {
                // On a secret or a closed folder, Left goes to the row of the folder listing it.
                // The current row stays when that folder has no row of its own in the list.
                if (const int parent = m_model->rowOfNode(item->parentId); parent >= 0)
                    setCurrentIndex(m_model->index(parent));
            }
            return event->accept();
        case Qt::Key_Delete:
            // A folder is named by its id, from its own row or its closing one. A secret is sent
            // as a whole row, which also says which folder it is listed in.
            if (item && isFolder(*item)) emit deleteRequested(item->ref.id);
            else if (item) emit deleteRowRequested(*item);
            else if (add) emit deleteRequested(add->folderId);
            if (item || add) return event->accept();
            break;
        case Qt::Key_M:
            // Ctrl+M: "Move or copy" for a secret, what a drop onto a folder opens.
            if (event->modifiers() == Qt::ControlModifier && item && !isFolder(*item) && !selecting) {
                emit moveOrCopyRequested(*item);
                return event->accept();
            }
            break;
        case Qt::Key_F2:
            if (item && isFolder(*item)) emit renameRequested(item->ref.id);
            else if (add) emit renameRequested(add->folderId);
            // Accepted for a secret too, although nothing is renamed there.
            if (item || add) return event->accept();
            break;
        default: break;
    }
    QListView::keyPressEvent(event);
}

void VaultTreeView::paintEvent(QPaintEvent* event) {
    QListView::paintEvent(event);
    if (!m_drop) return;
    QPainter p(viewport());
    p.setRenderHint(QPainter::Antialiasing);
    const QColor accent = colors().accent;
    const int target = m_dropRow;
    // The rows may have changed since the place was worked out, and -1 means that no row marks it.
    if (target < 0 || target >= m_model->rowCount()) return;
    const QRect rect = visualRect(m_model->index(target));
    const int depth = m_model->data(m_model->index(target), VaultTreeModel::DepthRole).toInt();
    // The mark is indented to the depth of its row. An empty target id is the end of the home
    // folder, drawn across the full width.
    const double left = rect.left() + (m_drop->targetId.empty() ? 0 : depth * TreeGuideGeometry::kIndent);
    if (m_drop->mode == TreeDrop::Mode::into) {
        p.setPen(QPen(accent, 2));
        p.setBrush(withOpacity(accent, 0.12));
        p.drawRoundedRect(QRectF(left, rect.top() + 2, rect.right() - left, rect.height() - 4), 10, 10);
        return;
    }
    // What is neither into nor before lands after the row, so its line runs along the bottom edge.
    const double y = m_drop->mode == TreeDrop::Mode::before ? rect.top() + 1 : rect.bottom();
    p.setPen(QPen(accent, 3, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(left + 4, y), QPointF(rect.right() - 4, y));
}

void VaultTreeView::startDrag(Qt::DropActions) {
    // Rows are not dragged in selection mode, whatever setRowsDraggable allowed.
    if (!dragEnabled() || m_model->selection().mode) return;
    const QModelIndex index = currentIndex();
    if (!index.isValid()) return;
    QMimeData* data = m_model->mimeData({index});
    if (!data) return;
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    const QRect rect = visualRect(index);
    // Sized in device pixels and marked with the ratio, so the picture stays sharp on a scaled
    // screen: at ratio 2, a row of 300 by 40 gives 600 by 80.
    QPixmap image(rect.size() * devicePixelRatioF());
    image.setDevicePixelRatio(devicePixelRatioF());
    image.fill(Qt::transparent);
    viewport()->render(&image, {}, QRegion(rect));
    drag->setPixmap(image);
    drag->setHotSpot(mapFromGlobal(QCursor::pos()) - rect.topLeft());
    QPointer<VaultTreeView> self(this);
    emit rowDragStarted();
    // The drag runs its own event loop; what it dropped on may have rebuilt this list.
    drag->exec(Qt::MoveAction, Qt::MoveAction);
    if (!self) return;
    // A drag that was cancelled or ended elsewhere never reaches dropEvent here, so the drop state
    // is cleared at this point as well. The result of exec is not used and no row is removed,
    // since moving rows is left to the receivers of the drop.
    endDrop();
    emit rowDragEnded();
}

// Takes a snapshot of the item rows and their boxes for the resolver. Both lists have to stay the
// same length and order, so a row without a valid rectangle gets an empty box instead of being
// left out. Closing rows are in neither list.
void VaultTreeView::prepareDrop(const TreeRow* dragged) {
    std::vector<TreeRow> rows;
    std::vector<std::optional<TreeDropResolver::Box>> boxes;
    rows.reserve(static_cast<std::size_t>(m_model->rowCount()));
    boxes.reserve(rows.capacity());
    for (int i = 0; i < m_model->rowCount(); ++i) {
        const TreeRow* item = itemAt(*m_model, i);
        if (!item) continue;
        rows.push_back(*item);
        // rectForIndex gives content positions, which do not move with scrolling, where visualRect
        // would give viewport ones. updateDrop adds the scroll offset to match.
        const QRect rect = rectForIndex(m_model->index(i));
        if (rect.isValid()) boxes.push_back(TreeDropResolver::Box{double(rect.top()), double(rect.height())});
        else boxes.push_back(std::nullopt);
    }
    std::optional<std::string> draggedKey;
    if (dragged) draggedKey = treeRowKey(*dragged);
    m_resolver = std::make_unique<TreeDropResolver>(std::move(rows), std::move(boxes), std::move(draggedKey),
                                                    m_homeRootId);
}

void VaultTreeView::updateDrop(const QPoint& pos) {
    if (!m_resolver) return;
    // Positions in the content, so that a drop place stays put while the list scrolls.
    const auto drop = m_resolver->resolve(pos.y() + verticalOffset());
    // The row drawn as the place: the one under the pointer, or the last for the end of
    // the home folder.
    const int row = !drop ? -1 : drop->targetId.empty() ? m_model->rowCount() - 1 : indexAt(pos).row();
    // Repaints only when the place or its row changed, since this runs for each move of the
    // pointer and each scroll tick.
    if (drop != m_drop || drop.has_value() != m_drop.has_value() || row != m_dropRow) {
        m_drop = drop;
        m_dropRow = row;
        viewport()->update();
    }
    const auto step = AutoScroll::step(pos.y(), viewport()->height());
    m_autoStep = step.value_or(0);
    // Starting a running timer would begin its interval again, and a pointer that keeps moving
    // could hold the next tick off.
    if (step && !m_autoScroll.isActive()) m_autoScroll.start();
    if (!step) m_autoScroll.stop();
}

void VaultTreeView::autoScrollTick() {
    QScrollBar* bar = verticalScrollBar();
    // No value means there is nowhere left to scroll to, and the bar stays as it is.
    if (const auto to = AutoScroll::next(bar->value(), m_autoStep, bar->minimum(), bar->maximum()))
        bar->setValue(static_cast<int>(std::lround(*to)));
    // The pointer stays where it is over moving rows: what it points at changes.
    updateDrop(viewport()->mapFromGlobal(QCursor::pos()));
}

void VaultTreeView::endDrop() {
    m_autoScroll.stop();
    m_resolver.reset();
    // Checked before the reset below, so that a list without a mark is not repainted.
    if (m_drop) viewport()->update();
    m_drop.reset();
}

void VaultTreeView::dragEnterEvent(QDragEnterEvent* event) {
    // Only rows of this program's trees: bytes from other programs are never read.
    const TreeRowMime* row = carried(event);
    if (!row) return event->ignore();
    prepareDrop(&row->row());
    event->setDropAction(Qt::MoveAction);
    event->accept();
    updateDrop(event->position().toPoint());
}

void VaultTreeView::dragMoveEvent(QDragMoveEvent* event) {
    const TreeRowMime* row = carried(event);
    if (!row) return event->ignore();
    if (!m_resolver) prepareDrop(&row->row());
    updateDrop(event->position().toPoint());
    event->setDropAction(Qt::MoveAction);
    event->accept();
}

// Removes the mark and stops the scrolling but keeps the resolver. A drag that comes back goes
// through dragEnterEvent, which builds a new one.
void VaultTreeView::dragLeaveEvent(QDragLeaveEvent*) {
    m_autoScroll.stop();
    if (m_drop) viewport()->update();
    m_drop.reset();
}

void VaultTreeView::dropEvent(QDropEvent* event) {
    const TreeRowMime* row = carried(event);
    if (!row) return event->ignore();
    if (!m_resolver) prepareDrop(&row->row());
    // Resolves once more at the point of release. This may start the scroll timer, which endDrop
    // stops again.
    updateDrop(event->position().toPoint());
    // Copied before endDrop clears m_drop. The row and its profile are copied too, since they
    // belong to the event's data.
    const auto drop = m_drop;
    const TreeRow dropped = row->row();
    const auto source = row->profileId();
    endDrop();
    event->setDropAction(Qt::MoveAction);
    event->accept();
    // Emitted last, when no drop state is left and the event is answered, so a receiver is free to
    // rebuild the list or open a dialog. The place may be empty, and it is sent all the same.
    emit rowDropped(dropped, drop, source);
}

}  // namespace ostrel
