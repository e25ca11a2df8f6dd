#include "application/data/database/wal_checkpointer.h"

#include <sqlite3.h>

#include <utility>

namespace ostrel {

namespace {

// The checkpointing connection, open for the thread's whole life.
struct Connection {
    sqlite3* handle = nullptr;

    explicit Connection(const std::filesystem::path& file) {
        // Only this thread uses it. No file is created: the owner made it.
        if (sqlite3_open_v2(file.string().c_str(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
            SQLITE_OK) {
            sqlite3_close(handle);
            handle = nullptr;
            return;
        }
        // A connection attaches to the log with its first read.
        sqlite3_exec(handle, "PRAGMA schema_version", nullptr, nullptr, nullptr);
    }
    ~Connection() { sqlite3_close(handle); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Copies what it can; a frame a reader still needs waits for the next request. True
    // when no frame is left to copy (an empty log too).
    bool checkpoint() {
        if (handle == nullptr) return false;
        int logged = -1, copied = -1;
        const int rc = sqlite3_wal_checkpoint_v2(handle, nullptr, SQLITE_CHECKPOINT_PASSIVE, &logged, &copied);
        return rc == SQLITE_OK && logged >= 0 && logged == copied;
    }

    // Through SQLite's own file layer, so that it is the platform's flush (fdatasync here,
    // FlushFileBuffers on Windows) on the log this connection attached to.
    void syncLog() {
        if (handle == nullptr) return;
        sqlite3_file* log = nullptr;
        if (sqlite3_file_control(handle, "main", SQLITE_FCNTL_JOURNAL_POINTER, &log) != SQLITE_OK) return;
        if (log == nullptr || log->pMethods == nullptr) return;
        log->pMethods->xSync(log, SQLITE_SYNC_NORMAL);
    }
};

}  // namespace

WalCheckpointer::WalCheckpointer(std::filesystem::path file) : m_file(std::move(file)) {}

WalCheckpointer::~WalCheckpointer() {
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

void WalCheckpointer::request() { ask(m_pending); }

void WalCheckpointer::requestLogSync() { ask(m_syncPending); }

void WalCheckpointer::ask(bool& pending) {
    {
        const std::lock_guard lock(m_mutex);
        if (m_stopping) return;
        pending = true;
        if (!m_thread.joinable()) m_thread = std::thread([this] { run(); });
    }
    m_wake.notify_all();
}

void WalCheckpointer::waitIdle() {
    std::unique_lock lock(m_mutex);
    // A request held back by pause counts as idle: it cannot run before resume.
    m_idle.wait(lock, [this] { return m_stopping || !m_thread.joinable() || (!m_running && ((!m_pending && !m_syncPending) || m_paused)); });
}

void WalCheckpointer::pause() {
    std::unique_lock lock(m_mutex);
    m_paused = true;
    m_idle.wait(lock, [this] { return !m_running; });
}

void WalCheckpointer::resume() {
    {
        const std::lock_guard lock(m_mutex);
        m_paused = false;
    }
    m_wake.notify_all();
}

void WalCheckpointer::run() {
    Connection connection(m_file);
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stopping || ((m_pending || m_syncPending) && !m_paused); });
        if (m_stopping) break;
        const bool syncing = std::exchange(m_syncPending, false);
        const bool copying = std::exchange(m_pending, false);
        m_running = true;
        lock.unlock();
        if (syncing) connection.syncLog();
        if (copying && connection.checkpoint() && m_onLogCopied) m_onLogCopied();
        lock.lock();
        m_running = false;
        m_idle.notify_all();
    }
    m_running = false;
    m_idle.notify_all();
}

}  // namespace ostrel
