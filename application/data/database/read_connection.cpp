#include "application/data/database/read_connection.h"

#include <SQLiteCpp/Database.h>
#include <sqlite3.h>

#include <stdexcept>

#include "application/data/database/ostrel_database.h"
#include "crypto/common/scope_exit.h"

namespace ostrel {

namespace {

// A read that waits this long for the log (while a checkpoint restarts it, or a crashed
// writer's log is recovered) gives up with SQLITE_BUSY; it runs on a worker.
constexpr int kBusyWaitMs = 5000;

}  // namespace

ReadConnection::ReadConnection(std::filesystem::path file) : m_file(std::move(file)) {}

ReadConnection::~ReadConnection() { close(); }

void ReadConnection::read(const std::function<void(SQLite::Database&)>& read) {
    const std::lock_guard lock(m_lock);
    if (m_closed) throw std::logic_error("the vault database's reader is closed");
    if (!m_db) {
        // Only one thread at a time uses it (the lock above): SQLite need not serialise.
        auto made = std::make_unique<SQLite::Database>(m_file.string(), SQLite::OPEN_READONLY | SQLite::OPEN_NOMUTEX);
        made->setBusyTimeout(kBusyWaitMs);
        made->exec("PRAGMA query_only = ON");
        OstrelDatabase::configureReading(*made);
        m_db = std::move(made);
    }
    // The pages read are the vault's sealed rows, as many as it holds: they go back once
    // the read is over rather than stay cached beside the owner's own copy of them.
    crypto::ScopeExit release([this] { sqlite3_db_release_memory(m_db->getHandle()); });
    read(*m_db);
}

void ReadConnection::close() {
    const std::lock_guard lock(m_lock);
    m_closed = true;
    m_db.reset();
}

bool ReadConnection::isOpen() {
    const std::lock_guard lock(m_lock);
    return m_db != nullptr;
}

}  // namespace ostrel
