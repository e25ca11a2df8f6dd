#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>

namespace SQLite {
class Database;
class Statement;
}  // namespace SQLite

namespace ostrel {

class WriteGate;

// A writing connection of its own to the vault's file, for a worker that writes rows nothing
// else depends on (this device's grant cache) without holding the owner's connection, which
// the event loop would wait for. It gives way to the owner's writes: its transactions are
// short, each taken through the file's write gate only while no owner write waits, and
// committed early as soon as one starts waiting (see WriteGate).
//
// What it writes is counted by no change count of the owner's, and its commits return before
// the log reaches the disk (as a refetchable transaction's): a lost row is only a slower next
// opening. Foreign keys are enforced. It never folds the log into the file itself: a log it
// grew is handed to the owner's checkpointing thread (`onLogGrown`), since a checkpoint run
// inside its COMMIT would keep the gate from the owner meanwhile.
//
// The connection is opened on the first write, on the thread that writes, and kept until
// close: one per file, not one per batch. One write runs at a time; another waits for it.
class SideWriter {
public:
    SideWriter(std::filesystem::path file, std::shared_ptr<WriteGate> gate, std::function<void(int pages)> onLogGrown);
    ~SideWriter();
    SideWriter(const SideWriter&) = delete;
    SideWriter& operator=(const SideWriter&) = delete;

    // Rows a transaction holds at most. An owner write waits for one row and the COMMIT
    // whatever the size (the turn ends at the next row), and a COMMIT of this many cache
    // entries writes about a hundred pages to the log, under a millisecond; fewer would mean
    // more commits, and each commit of another connection empties the owner's page cache
    // (its next read of the vault's rows goes to the file again, page by page).
    static constexpr std::size_t kRowsPerTurn = 1024;

    // Runs the statement `sql` for rows 0 .. count-1, `bind` binding row i's values before
    // each run, in transactions of at most kRowsPerTurn rows (see above). Stops between rows
    // once `stop` is set, keeping what was committed. Returns how many runs changed a row.
    // Throws std::logic_error once closed, and what SQLite throws (the transaction under way
    // rolled back, the ones before it kept).
    int writeInTurns(const char* sql, std::size_t count, const std::function<void(SQLite::Statement&, std::size_t)>& bind,
                     const std::atomic<bool>* stop = nullptr);

    // Waits for a write under way, then closes the connection for good.
    void close();

private:
    const std::filesystem::path m_file;
    const std::shared_ptr<WriteGate> m_gate;
    const std::function<void(int)> m_onLogGrown;
    std::mutex m_lock;
    std::unique_ptr<SQLite::Database> m_db;
    bool m_closed = false;
};

}  // namespace ostrel
