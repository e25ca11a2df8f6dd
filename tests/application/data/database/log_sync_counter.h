#pragma once

#include <atomic>
#include <thread>

#include <sqlite3.h>

namespace ostrel::test {

// While alive, SQLite's default file system is one that passes every call to the one it
// replaced and counts the syncs of write-ahead logs made on the thread that created it:
// how often a commit there waited for the disk. Connections opened before it keep the
// file system they were opened with, so a test opens its database after making this.
// One at a time.
class LogSyncCounter {
public:
    LogSyncCounter();
    ~LogSyncCounter();
    LogSyncCounter(const LogSyncCounter&) = delete;
    LogSyncCounter& operator=(const LogSyncCounter&) = delete;

    int syncs() const { return m_syncs.load(); }
    // The syncs of write-ahead logs made on any other thread.
    int syncsElsewhere() const { return m_elsewhere.load(); }

    // For the file system's calls.
    void noteSync();

private:
    sqlite3_vfs m_vfs{};
    sqlite3_vfs* m_base = nullptr;
    const std::thread::id m_thread = std::this_thread::get_id();
    std::atomic<int> m_syncs = 0;
    std::atomic<int> m_elsewhere = 0;
};

}  // namespace ostrel::test
