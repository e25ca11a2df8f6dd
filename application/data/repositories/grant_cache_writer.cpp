#include "application/data/repositories/grant_cache_writer.h"

#include <sqlite3.h>

#include <algorithm>
#include <exception>
#include <span>

#include <QTimer>

#include "application/core/memory/quiet_memory_return.h"
#include "application/data/database/ostrel_database.h"
#include "application/data/database/vault_dao.h"

namespace ostrel {

GrantCacheWriter::GrantCacheWriter(OstrelDatabase& db) : m_db(db) {}

GrantCacheWriter::~GrantCacheWriter() = default;

GrantCacheWriter::Hold& GrantCacheWriter::Hold::operator=(Hold&& other) noexcept {
    if (this != &other) {
        release();
        m_writer = std::move(other.m_writer);
    }
    return *this;
}

void GrantCacheWriter::Hold::release() {
    const std::shared_ptr<GrantCacheWriter> writer = std::exchange(m_writer, {}).lock();
    if (!writer) return;
    if (--writer->m_holds == 0) writer->schedule();
}

GrantCacheWriter::Hold GrantCacheWriter::hold() {
    ++m_holds;
    return Hold(weak_from_this());
}

void GrantCacheWriter::add(std::vector<grant_cache::Entry> entries, std::shared_ptr<std::atomic<bool>> cancel) {
    if (entries.empty()) return;
    m_queue.push_back(Queued{std::move(entries), 0, std::move(cancel)});
    schedule();
}

std::size_t GrantCacheWriter::pending() const {
    std::size_t rows = 0;
    for (const Queued& queued : m_queue) rows += queued.rows.size() - queued.next;
    return rows;
}

void GrantCacheWriter::schedule() {
    if (m_holds > 0 || m_queue.empty()) return;
    if (!m_timer) {
        // A zero timer fires once the events already waiting have been handled: a turn
        // never goes before an edit's or a message's work.
        m_timer = std::make_unique<QTimer>();
        m_timer->setSingleShot(true);
        m_timer->setInterval(0);
        QObject::connect(m_timer.get(), &QTimer::timeout, [this] {
            if (m_holds > 0) return;
            if (writeTurn()) schedule();
        });
    }
    if (!m_timer->isActive()) m_timer->start();
}

void GrantCacheWriter::dropCancelled() {
    std::erase_if(m_queue, [this](const Queued& queued) {
        const bool done =
            queued.next >= queued.rows.size() || (queued.cancel && queued.cancel->load(std::memory_order_relaxed));
        if (done) m_rowsLetGo += queued.rows.size();
        return done;
    });
}

void GrantCacheWriter::returnMemoryOnceDry() {
    // The first unlock after a vault's rows came from elsewhere (a copy made at pairing, a
    // first full sync) opens every grant the slow way and queues an entry for each, a few
    // hundred bytes apiece on the workers' heaps, freed here only once the last is written:
    // after the load's own return of freed memory whenever the writing outlasts it (a busy
    // loop, a sync round holding the writes back). At 100,000 items, writes held past that
    // return left the unlocked program some 40 MB larger for as long as the session lasted.
    if (!m_queue.empty() || m_rowsLetGo < kRowsWorthReturning) return;
    m_rowsLetGo = 0;
    returnFreedMemoryWhenQuiet();
}

bool GrantCacheWriter::writeTurn() {
    dropCancelled();
    if (m_queue.empty()) {
        returnMemoryOnceDry();
        return false;
    }
    if (!m_db.isOpen()) {
        m_queue.clear();
        return false;
    }
    // The rows of this turn, possibly from more than one queued batch.
    std::vector<std::span<const grant_cache::Entry>> slices;
    std::size_t taken = 0;
    for (Queued& queued : m_queue) {
        if (taken == kRowsPerTurn) break;
        if (queued.cancel && queued.cancel->load(std::memory_order_relaxed)) continue;
        const std::size_t count = std::min(kRowsPerTurn - taken, queued.rows.size() - queued.next);
        slices.emplace_back(queued.rows.data() + queued.next, count);
        queued.next += count;
        taken += count;
    }
    try {
        m_db.uncountedTransaction([&] {
            for (const std::span<const grant_cache::Entry>& slice : slices) {
                VaultDao::writeGrantCacheOn(m_db.connection(), slice);
            }
        });
    } catch (const std::exception&) {
        // A busy or full disk, a vault wiped meanwhile: the grants are opened the slow way
        // next time, and their entries written then.
    }
    dropCancelled();
    if (m_queue.empty()) {
        // The pages the entries went through stay in the connection's cache, which is
        // sized for reading a whole vault: they are handed back once the last is written.
        sqlite3_db_release_memory(m_db.connection().getHandle());
        returnMemoryOnceDry();
    }
    return !m_queue.empty();
}

void GrantCacheWriter::writeAll() {
    if (m_timer) m_timer->stop();
    while (writeTurn()) {
    }
}

}  // namespace ostrel
