#include "application/data/database/read_connection.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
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

ReadConnection::ReadConnection(std::filesystem::path file, CommitGate gate)
    : m_file(std::move(file)), m_gate(std::move(gate)) {}

ReadConnection::~ReadConnection() { close(); }

std::shared_ptr<void> ReadConnection::startReading() {
    if (m_closed) throw std::logic_error("the vault database's reader is closed");
    if (!m_db) {
        // Only one thread at a time uses it (the lock): SQLite need not serialise.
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
    return std::shared_ptr<void>(nullptr, [this](void*) {
        m_db->tryExec("PRAGMA mmap_size = 0");
        sqlite3_db_release_memory(m_db->getHandle());
    });
}

void ReadConnection::read(const std::function<void(SQLite::Database&)>& read) {
    const std::lock_guard lock(m_lock);
    const std::shared_ptr<void> release = startReading();
    read(*m_db);
}

void ReadConnection::readTogether(const std::vector<std::shared_ptr<ReadConnection>>& readers,
                                  const std::function<void(const std::vector<SQLite::Database*>&)>& read,
                                  const std::function<void(std::size_t)>& began) {
    if (readers.empty()) return;
    // Always taken in the order given: two calls over the same connections never wait
    // for each other crosswise.
    std::vector<std::unique_lock<std::mutex>> locks;
    locks.reserve(readers.size());
    for (const std::shared_ptr<ReadConnection>& reader : readers) locks.emplace_back(reader->m_lock);
    // Declared before the transactions, so that they end before the mappings go.
    std::vector<std::shared_ptr<void>> releases;
    std::vector<SQLite::Database*> connections;
    for (const std::shared_ptr<ReadConnection>& reader : readers) {
        releases.push_back(reader->startReading());
        connections.push_back(reader->m_db.get());
    }
    std::size_t open = 0;
    crypto::ScopeExit end([&] {
        for (std::size_t i = 0; i < open; ++i) connections[i]->tryExec("COMMIT");
    });
    // Each statement is compiled before the writer is held (a new connection reads the
    // schema then, in a read of its own): while it is held, only the first page is read.
    std::vector<std::unique_ptr<SQLite::Statement>> firstReads;
    for (SQLite::Database* connection : connections) {
        firstReads.push_back(std::make_unique<SQLite::Statement>(*connection, "SELECT 1 FROM sqlite_master LIMIT 1"));
    }
    {
        const CommitHold held = readers.front()->m_gate ? readers.front()->m_gate() : nullptr;
        for (std::size_t i = 0; i < connections.size(); ++i) {
            connections[i]->exec("BEGIN");
            ++open;
            // The snapshot is taken by the transaction's first read.
            firstReads[i]->executeStep();
            if (began) began(i);
        }
    }
    firstReads.clear();
    read(connections);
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
