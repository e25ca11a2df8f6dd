#include "application/data/database/read_connection.h"

#include <SQLiteCpp/Database.h>
#include <sqlite3.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#include "application/data/database/ostrel_database.h"
#include "crypto/common/scope_exit.h"

namespace ostrel {

namespace {

// A read that waits this long for the log (while a checkpoint restarts it, or a crashed
// writer's log is recovered) gives up with SQLITE_BUSY; it runs on a worker.
constexpr int kBusyWaitMs = 5000;
// What of the file a read maps in at most: a vault of a hundred thousand items fits.
constexpr std::int64_t kMappedMost = std::int64_t{256} << 20;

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
    // Each unlock opens a new reader, whose page cache starts empty: ten thousand rows read
    // through it cost as much again as copying them. While it reads, the file is mapped in
    // and its pages are read in place (those still in the log are read as before). Only
    // while it reads: its snapshot keeps any checkpoint from cutting the file short under
    // the mapping.
    m_db->exec("PRAGMA mmap_size = " + std::to_string(kMappedMost));
    // The pages read are the vault's sealed rows, as many as it holds: once the read is
    // over they neither stay cached beside the owner's own copy of them nor stay mapped
    // into the process.
    crypto::ScopeExit release([this] {
        m_db->tryExec("PRAGMA mmap_size = 0");
        sqlite3_db_release_memory(m_db->getHandle());
    });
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
