#pragma once

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <string>
#include <vector>

#ifndef Q_MOC_RUN  // moc cannot parse the coroutine and crypto headers
#include <QCoro/QCoroTask>

#include "application/data/repositories/vault_repository.h"
#endif

namespace ostrel {

class VaultTree;

// The archive page's state: the list of archived items as last read, and the restore and
// the permanent deletion of one of them, through the vault tree. After each the item's
// lines go at once, and the list is read again (off the event loop); when only lines went,
// it says which: a model over it then drops those lines instead of laying out ten
// thousand again.
class ArchiveList : public QObject {
    Q_OBJECT

public:
    using Entry = VaultRepository::ArchivedEntry;

    explicit ArchiveList(QPointer<VaultTree> tree, QObject* parent = nullptr);

    // False until the first listing is in (a failed one counts as an empty list).
    bool listed() const { return m_listed; }
    const std::vector<Entry>& entries() const { return m_entries; }

    // Reads the list; completes when it is in.
    QCoro::Task<void> load();
    // Each fails as the tree's operation does and then leaves the list as it was.
    QCoro::Task<void> restore(std::string nodeId);
    QCoro::Task<void> deleteForever(std::string nodeId);

signals:
    // Around a new list taken in whole.
    void aboutToReplace();
    void replaced();
    // Around lines [first, last] leaving, the lines after them moving up.
    void aboutToRemove(int first, int last);
    void removed();

private:
    // Awaits the change of the item (its failure goes to the caller), drops its lines,
    // then reads the list again.
    QCoro::Task<void> changeThenRelist(QCoro::Task<void> change, std::string nodeId);
    // The archive as the tree lists it; empty when the listing fails.
    QCoro::Task<std::vector<Entry>> read();
    // The list read again, taken in line by line when it is the old one less some lines.
    QCoro::Task<void> relist();
    void take(std::vector<Entry> entries);

    QPointer<VaultTree> m_tree;
    std::vector<Entry> m_entries;
    bool m_listed = false;
    // Changes made through this list: a listing read before the last one is out of date.
    std::uint64_t m_changes = 0;
};

}  // namespace ostrel
