#include "application/features/archive/controller/archive_list.h"

#include <qcoro/qcorotimer.h>

#include <chrono>

#include "application/features/vault/controller/vault_tree.h"

namespace ostrel {

namespace {

// The lines of `before` that are not in `after`, as ranges [first, last] from the last one
// up; none when `after` is not `before` with some lines left out.
std::optional<std::vector<std::pair<int, int>>> linesLeft(const std::vector<ArchiveList::Entry>& before,
                                                          const std::vector<ArchiveList::Entry>& after) {
    if (after.size() > before.size()) return std::nullopt;
    std::vector<std::pair<int, int>> gone;
    std::size_t next = 0;
    for (std::size_t line = 0; line < before.size(); ++line) {
        if (next < after.size() && before[line] == after[next]) {
            ++next;
            continue;
        }
        const int at = static_cast<int>(line);
        if (!gone.empty() && gone.back().second == at - 1) {
            gone.back().second = at;
        } else {
            gone.emplace_back(at, at);
        }
    }
    if (next != after.size()) return std::nullopt;
    return std::vector<std::pair<int, int>>(gone.rbegin(), gone.rend());
}

}  // namespace

ArchiveList::ArchiveList(QPointer<VaultTree> tree, QObject* parent) : QObject(parent), m_tree(std::move(tree)) {}

QCoro::Task<std::vector<ArchiveList::Entry>> ArchiveList::read() {
    std::vector<ArchiveList::Entry> entries;
    try {
        if (m_tree) {
            QCoro::Task<std::vector<ArchiveList::Entry>> listing = m_tree->edits().listArchived();
            entries = co_await std::move(listing);
        }
    } catch (const std::exception&) {
        entries.clear();  // a failed listing shows the empty archive
    }
    co_return entries;
}

QCoro::Task<void> ArchiveList::load() {
    QPointer<ArchiveList> self(this);
    QCoro::Task<std::vector<ArchiveList::Entry>> reading = read();
    std::vector<ArchiveList::Entry> entries = co_await std::move(reading);
    if (!self) co_return;
    emit aboutToReplace();
    m_entries = std::move(entries);
    m_listed = true;
    emit replaced();
}

QCoro::Task<void> ArchiveList::restore(std::string nodeId) {
    if (!m_tree) co_return;
    QCoro::Task<void> restoring = changeThenRelist(m_tree->edits().restoreArchived(nodeId), nodeId);
    co_await std::move(restoring);
}

QCoro::Task<void> ArchiveList::deleteForever(std::string nodeId) {
    if (!m_tree) co_return;
    QCoro::Task<void> deleting = changeThenRelist(m_tree->edits().permanentlyDeleteArchived(nodeId), nodeId);
    co_await std::move(deleting);
}

QCoro::Task<void> ArchiveList::changeThenRelist(QCoro::Task<void> change, std::string nodeId) {
    QPointer<ArchiveList> self(this);
    co_await std::move(change);
    if (!self) co_return;
    // On a turn of its own, not after the tree's rows.
    QCoro::Task<> pause = QCoro::sleepFor(std::chrono::milliseconds(0));
    co_await std::move(pause);
    if (!self) co_return;
    // The item's own line goes as soon as the change is made; the list read again then
    // takes in whatever else it changed (a deleted folder's archived contents).
    ++m_changes;
    for (std::size_t line = m_entries.size(); line-- > 0;) {
        if (m_entries[line].id != nodeId) continue;
        const int at = static_cast<int>(line);
        emit aboutToRemove(at, at);
        m_entries.erase(m_entries.begin() + at);
        emit removed();
    }
    QCoro::Task<void> listing = relist();
    co_await std::move(listing);
}

QCoro::Task<void> ArchiveList::relist() {
    QPointer<ArchiveList> self(this);
    const std::uint64_t changes = m_changes;
    QCoro::Task<std::vector<ArchiveList::Entry>> reading = read();
    std::vector<ArchiveList::Entry> entries = co_await std::move(reading);
    // A change made meanwhile has dropped its own line already, and its own listing,
    // read after it, counts instead of this one.
    if (!self || m_changes != changes) co_return;
    take(std::move(entries));
}

void ArchiveList::take(std::vector<ArchiveList::Entry> entries) {
    const auto gone = linesLeft(m_entries, entries);
    if (!gone) {
        emit aboutToReplace();
        m_entries = std::move(entries);
        emit replaced();
        return;
    }
    for (const auto& [first, last] : *gone) {
        emit aboutToRemove(first, last);
        m_entries.erase(m_entries.begin() + first, m_entries.begin() + last + 1);
        emit removed();
    }
}

}  // namespace ostrel
