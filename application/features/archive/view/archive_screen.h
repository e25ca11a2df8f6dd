#pragma once

#include <QListView>
#include <QPointer>
#include <QString>
#include <QWidget>

#ifndef Q_MOC_RUN  // moc cannot parse the coroutine and crypto headers
#include <QCoro/QCoroTask>

#include "application/features/archive/controller/archive_list.h"
#endif

class QProgressBar;
class QToolButton;

namespace ostrel {

class ArchiveList;
class ArchiveModel;
class ArchiveRowDelegate;

// The lines of the archive. A click on a line's painted button acts on that line; the
// current line carries the real buttons ("Restore", "Delete permanently") over its painted
// ones, so that Tab reaches them and they have their accessible names. Enter restores the
// current line, Delete removes it for good.
class ArchiveListView : public QListView {
    Q_OBJECT

public:
    ArchiveListView(ArchiveRowDelegate* delegate, bool withDelete, QWidget* parent = nullptr);

    QToolButton* restoreButton() const { return m_restore; }
    QToolButton* deleteButton() const { return m_delete; }

signals:
    void restoreRequested(int row);
    void deleteRequested(int row);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void scrollContentsBy(int dx, int dy) override;
    void updateGeometries() override;

private:
    // Puts the real buttons over the current line's painted ones, or hides them.
    void placeActions();

    ArchiveRowDelegate* m_delegate = nullptr;
    QWidget* m_actions = nullptr;
    QToolButton* m_restore = nullptr;
    QToolButton* m_delete = nullptr;
};

// The archive: what deletions moved out of the vault, to restore or, for the master only,
// to remove for good. A profile session is never offered the permanent deletion.
class ArchiveScreen : public QWidget {
    Q_OBJECT

public:
    static inline const QString kTitle = QStringLiteral("Archive");
    static inline const QString kEmptyTitle = QStringLiteral("Nothing archived");
    static inline const QString kEmptyText =
        QStringLiteral("Deleted items land here, where you can restore them or remove them for good.");
    static inline const QString kList = QStringLiteral("Archived items");

    // Takes the holder in (it becomes the page's child when it has no parent).
    ArchiveScreen(ArchiveList* list, bool isMaster, QWidget* parent = nullptr);

    ArchiveListView* listView() const { return m_view; }
    ArchiveModel* model() const { return m_model; }

    // Lists the archive again; completes when the list shows.
    QCoro::Task<void> reload();
    QCoro::Task<void> restore(ArchiveList::Entry entry);
    QCoro::Task<void> deleteForever(ArchiveList::Entry entry);

private:
    // Shows the progress, the empty archive or the list, as the holder stands.
    void showState();
    // The entry of a line, copied: the line may go while it is worked on.
    std::optional<ArchiveList::Entry> entryAt(int row) const;

    ArchiveList* m_list = nullptr;
    bool m_isMaster = false;
    ArchiveModel* m_model = nullptr;
    ArchiveListView* m_view = nullptr;
    QProgressBar* m_progress = nullptr;
    QWidget* m_empty = nullptr;
};

}  // namespace ostrel
