#include "application/data/database/side_writer.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <stdexcept>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "application/data/database/write_gate.h"

namespace ostrel {

namespace {

// How long a side transaction waits, a millisecond at a time, for a lock held without the
// gate: a single statement of the owner's under way, another process on the same file.
constexpr int kForeignBusyWaitMs = 1000;

// Gives up at once when an owner write waits at the gate meanwhile: the side transaction
// lets the gate go and begins again after it.
int sideBusy(void* gate, int tries) {
    if (static_cast<WriteGate*>(gate)->ownerWaiting() || tries >= kForeignBusyWaitMs) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 1;
}

}  // namespace

SideWriter::SideWriter(std::filesystem::path file, std::shared_ptr<WriteGate> gate,
                       std::function<void(int pages)> onLogGrown)
    : m_file(std::move(file)), m_gate(std::move(gate)), m_onLogGrown(std::move(onLogGrown)) {}

SideWriter::~SideWriter() { close(); }

int SideWriter::writeInTurns(const char* sql, std::size_t count,
                             const std::function<void(SQLite::Statement&, std::size_t)>& bind,
                             const std::atomic<bool>* stop) {
    const std::lock_guard lock(m_lock);
    if (m_closed) throw std::logic_error("the side writer is closed");
    if (count == 0) return 0;
    if (!m_db) {
        // Never creates the file: a vault deleted meanwhile is not made again, empty.
        auto db = std::make_unique<SQLite::Database>(m_file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_NOMUTEX);
        sqlite3_busy_handler(db->getHandle(), sideBusy, m_gate.get());
        db->exec("PRAGMA foreign_keys = ON");
        db->exec("PRAGMA synchronous = NORMAL");
        // The commit that crosses SQLite's threshold would copy the log into the file and
        // sync it before returning, holding the gate: the owner's checkpointing thread does
        // it instead, beside every writer.
        sqlite3_wal_hook(
            db->getHandle(),
            [](void* self, sqlite3*, const char*, int pages) {
                const auto& grown = static_cast<SideWriter*>(self)->m_onLogGrown;
                if (grown) grown(pages);
                return SQLITE_OK;
            },
            this);
        m_db = std::move(db);
    }
    SQLite::Statement statement(*m_db, sql);
    const auto stopped = [stop] { return stop != nullptr && stop->load(std::memory_order_relaxed); };
    int changed = 0;
    std::size_t next = 0;
    while (next < count && !stopped()) {
        WriteGate::Hold turn = m_gate->side();
        if (m_db->tryExec("BEGIN IMMEDIATE") != SQLITE_OK) {
            if (!m_gate->ownerWaiting()) throw SQLite::Exception(m_db->getHandle(), m_db->getErrorCode());
            continue;
        }
        try {
            const std::size_t end = std::min(count, next + kRowsPerTurn);
            do {
                bind(statement, next);
                changed += statement.exec();
                statement.reset();
                statement.clearBindings();
                ++next;
            } while (next < end && !m_gate->ownerWaiting() && !stopped());
            m_db->exec("COMMIT");
        } catch (...) {
            m_db->tryExec("ROLLBACK");
            throw;
        }
    }
    return changed;
}

void SideWriter::close() {
    const std::lock_guard lock(m_lock);
    m_closed = true;
    m_db.reset();
}

}  // namespace ostrel
