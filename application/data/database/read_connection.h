#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace SQLite {
class Database;
}

namespace ostrel {

// A read-only connection of its own to the vault's database file, so that a worker can read
// thousands of rows while the owner's connection goes on serving the event loop: in WAL
// mode a reader sees the last committed state and neither waits for the writer nor holds
// it up. Each read runs in one statement's snapshot.
//
// The connection is opened on the first read, on the thread that reads, with the set-up
// the owner's connection reads with (the file holds no cipher: its secret columns are
// sealed before they are written). One read runs at a time: a read from another thread
// waits for it, so that the handle is never used on two threads at once. Between reads it
// keeps no page of the vault in memory.
class ReadConnection {
public:
    // Keeps the writer's connection from committing for as long as the hold lives (see
    // OstrelDatabase::openReader); a null hold when there is no writer left.
    using CommitHold = std::shared_ptr<void>;
    using CommitGate = std::function<CommitHold()>;

    explicit ReadConnection(std::filesystem::path file, CommitGate gate = {});
    ~ReadConnection();
    ReadConnection(const ReadConnection&) = delete;
    ReadConnection& operator=(const ReadConnection&) = delete;

    // Runs `read` over the connection, holding it meanwhile. Throws std::logic_error once
    // closed, and whatever SQLite or `read` throws.
    void read(const std::function<void(SQLite::Database&)>& read);
    // Runs `read` over several connections at once (each handed to a thread of the
    // caller's, one thread per connection), all of them reading one snapshot of the vault:
    // a read transaction begun on each separately would let a commit land between two of
    // them, and a secret moved meanwhile from one folder to another would be read in both
    // or in neither. Their transactions begin while the first connection's gate keeps the
    // writer from committing. Each connection is held for the whole call, as by read();
    // `began` (may be empty) is told after each connection's transaction began. Throws as
    // read() does.
    static void readTogether(const std::vector<std::shared_ptr<ReadConnection>>& readers,
                             const std::function<void(const std::vector<SQLite::Database*>&)>& read,
                             const std::function<void(std::size_t)>& began = {});
    // Waits for a read under way, then closes the connection for good.
    void close();
    bool isOpen();

private:
    // Opens the connection when it is not yet (the lock held), and maps the file in for the
    // read; the returned guard undoes the mapping and lets go of the pages read.
    std::shared_ptr<void> startReading();

    const std::filesystem::path m_file;
    const CommitGate m_gate;
    std::mutex m_lock;
    std::unique_ptr<SQLite::Database> m_db;
    bool m_closed = false;
};

}  // namespace ostrel
