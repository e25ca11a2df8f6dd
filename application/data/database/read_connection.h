#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>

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
    explicit ReadConnection(std::filesystem::path file);
    ~ReadConnection();
    ReadConnection(const ReadConnection&) = delete;
    ReadConnection& operator=(const ReadConnection&) = delete;

    // Runs `read` over the connection, holding it meanwhile. Throws std::logic_error once
    // closed, and whatever SQLite or `read` throws.
    void read(const std::function<void(SQLite::Database&)>& read);
    // Waits for a read under way, then closes the connection for good.
    void close();
    bool isOpen();

private:
    const std::filesystem::path m_file;
    std::mutex m_lock;
    std::unique_ptr<SQLite::Database> m_db;
    bool m_closed = false;
};

}  // namespace ostrel
