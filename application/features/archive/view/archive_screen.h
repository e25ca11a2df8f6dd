#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>
#include <vector>

#ifndef Q_MOC_RUN  // moc cannot parse the coroutine and crypto headers
#include <QCoro/QCoroTask>

#include "application/data/repositories/vault_repository.h"
#endif

class QVBoxLayout;

namespace ostrel {

class VaultTree;

// The archive: what deletions moved out of the vault, to restore or, for the master only,
// to remove for good. A profile session is never offered the permanent deletion.
class ArchiveScreen : public QWidget {
    Q_OBJECT

public:
    static inline const QString kEmptyTitle = QStringLiteral("Nothing archived");
    static inline const QString kEmptyText =
        QStringLiteral("Deleted items land here, where you can restore them or remove them for good.");

    ArchiveScreen(QPointer<VaultTree> tree, bool isMaster, QWidget* parent = nullptr);

    // Lists the archive again; completes when the list shows.
    QCoro::Task<void> reload();
    QCoro::Task<void> restore(VaultRepository::ArchivedEntry entry);
    QCoro::Task<void> deleteForever(VaultRepository::ArchivedEntry entry);

private:
    void rebuild();

    QPointer<VaultTree> m_tree;
    bool m_isMaster = false;
    std::optional<std::vector<VaultRepository::ArchivedEntry>> m_items;
    QVBoxLayout* m_list = nullptr;
};

}  // namespace ostrel
