/*
 * Builds the archive page and its list, and turns clicks and keys into restores and permanent
 * deletions. The list reports only a row number; the page copies the entry at that row and hands
 * it to a detached coroutine, which awaits the holder. The holder's signals then update the model
 * first and the page second, which picks the progress bar, the empty notice or the list. The list
 * paints buttons on its lines through the delegate and keeps a single set of real ones, moved to
 * the current line whenever that line or the view changes.
 */
#include "application/features/archive/view/archive_screen.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "application/core/async/detach.h"
#include "application/features/archive/controller/archive_list.h"
#include "application/features/archive/view/archive_model.h"
#include "application/features/archive/view/archive_row_delegate.h"
#include "application/shared/secret_ui.h"
#include "application/theme/material_icons.h"
#include "application/theme/ostrel_theme.h"
#include "application/theme/ostrel_typography.h"

namespace ostrel {

namespace {

const QString kRestoreButton = QStringLiteral("Restore");
const QString kDeleteForeverButton = QStringLiteral("Delete permanently");

}  // namespace

// ---- The list ----

ArchiveListView::ArchiveListView(ArchiveRowDelegate* delegate, bool withDelete, QWidget* parent)
    : QListView(parent), m_delegate(delegate) {
    // A view does not take ownership of its item delegate, so the parent set here is what deletes
    // it along with the list.
    delegate->setParent(this);
    setItemDelegate(delegate);
    setFrameShape(QFrame::NoFrame);
    // Holds because the delegate gives every line the same height; the view can then lay out a
    // long list without asking for each line's size.
    setUniformItemSizes(true);
    setMouseTracking(true);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Lines are as wide as the list and cut their texts: nothing scrolls sideways, and no
    // bar comes over the last line.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    viewport()->setAutoFillBackground(false);

    // A child of the viewport, not of the list, so that visualRect's coordinates can be used for
    // its geometry unchanged.
    m_actions = new QWidget(viewport());
    auto* line = new QHBoxLayout(m_actions);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(0);
    const auto add = [&](char32_t icon, const QString& name, Tone tone) {
        QToolButton* button = iconButton(icon, name, tone, m_actions);
        button->setFixedSize(ArchiveRowDelegate::kButton, ArchiveRowDelegate::kButton);
        line->addWidget(button);
        return button;
    };
    m_restore = add(glyph::kUnarchive, kRestoreButton, Tone::Text);
    // One button serves whichever line is current, so the row is read at the click and not stored.
    connect(m_restore, &QToolButton::clicked, this, [this] { emit restoreRequested(currentIndex().row()); });
    if (withDelete) {
        m_delete = add(glyph::kDeleteForever, kDeleteForeverButton, Tone::Danger);
        connect(m_delete, &QToolButton::clicked, this, [this] { emit deleteRequested(currentIndex().row()); });
    }
    m_actions->hide();
}

void ArchiveListView::mouseReleaseEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    // Looked up before the base class handles the release, since handlers it runs could change the
    // rows under the pointer.
    const QModelIndex index = indexAt(at);
    QListView::mouseReleaseEvent(event);
    if (!index.isValid() || event->button() != Qt::LeftButton) return;
    // Pressing a line makes it current and brings the real buttons over the painted ones, but the
    // release still goes to the viewport that took the press. The first click on another line's
    // button therefore acts here, while a click on the current line's button goes to the real one.
    switch (m_delegate->partAt(visualRect(index), at)) {
    case ArchiveRowDelegate::Part::Restore:
        emit restoreRequested(index.row());
        break;
    case ArchiveRowDelegate::Part::DeleteForever:
        emit deleteRequested(index.row());
        break;
    case ArchiveRowDelegate::Part::None:
        break;
    }
}

void ArchiveListView::keyPressEvent(QKeyEvent* event) {
    const QModelIndex current = currentIndex();
    if (current.isValid() && event->modifiers() == Qt::NoModifier) {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            emit restoreRequested(current.row());
            return;
        }
        // The button exists only when permanent deletion is offered; otherwise the key goes on to
        // the base class.
        if (event->key() == Qt::Key_Delete && m_delete != nullptr) {
            emit deleteRequested(current.row());
            return;
        }
    }
    QListView::keyPressEvent(event);
}

void ArchiveListView::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    QListView::currentChanged(current, previous);
    placeActions();
}

void ArchiveListView::scrollContentsBy(int dx, int dy) {
    QListView::scrollContentsBy(dx, dy);
    placeActions();
}

// Resizing and laying out again can shift the current line without a scroll or a change of current
// index, so the buttons are placed here as well.
void ArchiveListView::updateGeometries() {
    QListView::updateGeometries();
    placeActions();
}

void ArchiveListView::placeActions() {
    // Laid out once already while it is set up, before the buttons exist.
    if (m_actions == nullptr) return;
    const QModelIndex current = currentIndex();
    const QRect rect = current.isValid() ? visualRect(current) : QRect();
    // There is no rectangle without a current line, and one scrolled out of view misses the
    // viewport; the buttons are hidden in both cases.
    if (!rect.isValid() || !viewport()->rect().intersects(rect)) {
        // The focus stays in the list when the line it was on goes.
        if (m_actions->isVisible() && m_actions->isAncestorOf(focusWidget())) setFocus();
        m_actions->hide();
        return;
    }
    const QRect first = m_delegate->buttonRect(rect, ArchiveRowDelegate::Part::Restore);
    const QRect last = m_delete != nullptr ? m_delegate->buttonRect(rect, ArchiveRowDelegate::Part::DeleteForever) : first;
    // The delegate's rectangles are the single source for the place, so real and painted buttons
    // coincide. In a line spanning x 0 to 399 with deletion offered, restore covers 324 to 359 and
    // deletion 360 to 395; together that is 72 pixels, two fixed buttons of 36 without spacing.
    // Without deletion, restore alone takes 360 to 395.
    m_actions->setGeometry(first.united(last));
    m_actions->show();
    m_actions->raise();
}

// ---- The page ----

ArchiveScreen::ArchiveScreen(ArchiveList* list, bool isMaster, QWidget* parent)
    : QWidget(parent), m_list(list), m_isMaster(isMaster) {
    setObjectName(QStringLiteral("archiveScreen"));
    // A holder that already has a parent keeps it and must outlive the page's use of it, as m_list
    // is a plain pointer.
    if (m_list->parent() == nullptr) m_list->setParent(this);
    QVBoxLayout* page = pageFrame(this, kTitle);
    const OstrelTypography& type = OstrelTheme::current().text;

    auto* body = new QVBoxLayout();
    body->setContentsMargins(16, 0, 16, 16);
    page->addLayout(body, 1);

    m_progress = new QProgressBar(this);
    // An empty range makes the bar show activity without a percentage.
    m_progress->setRange(0, 0);
    body->addWidget(m_progress, 0, Qt::AlignTop);

    m_empty = new QWidget(this);
    auto* empty = new QVBoxLayout(m_empty);
    empty->addStretch();
    auto* icon = new QLabel(m_empty);
    icon->setPixmap(MaterialIcons::icon(glyph::kArchive, Tone::Muted).pixmap(40, 40));
    icon->setAlignment(Qt::AlignCenter);
    empty->addWidget(icon);
    QLabel* title = textLabel(kEmptyTitle, type.titleMedium, m_empty);
    title->setAlignment(Qt::AlignCenter);
    empty->addWidget(title);
    QLabel* text = textLabel(kEmptyText, type.bodySmall.withTone(Tone::Muted), m_empty);
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    empty->addWidget(text);
    empty->addStretch();
    body->addWidget(m_empty, 1);

    m_model = new ArchiveModel(m_list, this);
    // The delegate and the list must get the same flag: one decides which buttons are painted and
    // hit, the other which real ones exist.
    m_view = new ArchiveListView(new ArchiveRowDelegate(m_isMaster), m_isMaster, this);
    m_view->setAccessibleName(kList);
    m_view->setModel(m_model);
    body->addWidget(m_view, 1);

    connect(m_view, &ArchiveListView::restoreRequested, this, [this](int row) {
        // The coroutine takes the entry by value, so its frame keeps it alive after this lambda
        // returns and the row is gone.
        if (std::optional<ArchiveList::Entry> entry = entryAt(row)) detach(this, restore(std::move(*entry)));
    });
    connect(m_view, &ArchiveListView::deleteRequested, this, [this](int row) {
        if (std::optional<ArchiveList::Entry> entry = entryAt(row)) detach(this, deleteForever(std::move(*entry)));
    });
    // Connected after the model was built, because slots run in the order of connection: the model
    // has finished its reset or removal when showState asks it for an index.
    connect(m_list, &ArchiveList::replaced, this, &ArchiveScreen::showState);
    connect(m_list, &ArchiveList::removed, this, &ArchiveScreen::showState);
    // Shows the holder's present state before the reading starts; a holder listed earlier keeps
    // its old lines on view until the new ones arrive.
    showState();
    detach(this, reload());
}

std::optional<ArchiveList::Entry> ArchiveScreen::entryAt(int row) const {
    // The negative test must come first: row is -1 when no line is current, and the cast would
    // turn that into a huge index.
    if (row < 0 || static_cast<std::size_t>(row) >= m_list->entries().size()) return std::nullopt;
    return m_list->entries()[static_cast<std::size_t>(row)];
}

// Exactly one of the three widgets is meant to show. The holder stays listed once it has been
// read, so later reloads do not bring the progress bar back.
void ArchiveScreen::showState() {
    const bool listed = m_list->listed();
    const bool empty = m_list->entries().empty();
    m_progress->setVisible(!listed);
    m_empty->setVisible(listed && empty);
    m_view->setVisible(listed && !empty);
    // Gives the keys and the real buttons a line to act on when none is current, as after a reset.
    if (listed && !empty && !m_view->currentIndex().isValid()) m_view->setCurrentIndex(m_model->index(0));
}

QCoro::Task<void> ArchiveScreen::reload() {
    QCoro::Task<void> loading = m_list->load();
    co_await std::move(loading);
}

QCoro::Task<void> ArchiveScreen::restore(ArchiveList::Entry entry) {
    QPointer<ArchiveScreen> self(this);
    const QString name = QString::fromStdString(entry.name);
    try {
        QCoro::Task<void> restoring = m_list->restore(entry.id);
        // Completes only after the holder has dropped the line and read the list again, so the
        // message below follows the updated list. The page may be destroyed during the wait, hence
        // the guarded pointer.
        co_await std::move(restoring);
    } catch (const std::exception&) {
        if (self) showSnack(this, QStringLiteral("Could not restore \"") + name + QStringLiteral("\"."));
        co_return;
    }
    if (self) showSnack(this, QStringLiteral("Restored \"") + name + QStringLiteral("\"."));
}

QCoro::Task<void> ArchiveScreen::deleteForever(ArchiveList::Entry entry) {
    QPointer<ArchiveScreen> self(this);
    // Only the master purges; a profile session is never offered this.
    if (!m_isMaster) co_return;
    const QString name = QString::fromStdString(entry.name);
    QCoro::Task<bool> asking =
        ask(this, {.title = QStringLiteral("Delete \"") + name + QStringLiteral("\" for good?"),
                   .text = QStringLiteral("This removes it and everything inside it permanently. This cannot be undone."),
                   .action = QStringLiteral("Delete"),
                   .danger = true});
    const bool yes = co_await std::move(asking);
    // The page can go while the question is open; self is tested before m_list is touched.
    if (!yes || !self) co_return;
    try {
        QCoro::Task<void> deleting = m_list->deleteForever(entry.id);
        co_await std::move(deleting);
    } catch (const std::exception&) {
        // Only a failure is reported here; after a success the line's disappearance is the sign.
        if (self) showSnack(this, QStringLiteral("Could not delete \"") + name + QStringLiteral("\"."));
    }
}

}  // namespace ostrel
