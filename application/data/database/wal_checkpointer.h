#pragma once

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

namespace ostrel {

// Folds the write-ahead log back into the database file on a thread of its own, over a
// second connection, so that the thread that commits never waits for it.
//
// In WAL mode SQLite normally checkpoints inside the COMMIT that crosses its threshold:
// the committing thread copies every logged page into the file and syncs it, which on a
// large change (a merge of a thousand nodes) holds the event loop for tens of
// milliseconds. Here the owner's connection only asks (request); a passive checkpoint runs
// here, beside readers and writers of any connection or process, and never blocks them.
// Once it has copied every frame, SQLite's next writer starts the log over from its
// beginning, so the log file stays as large as the largest stretch between two
// checkpoints instead of growing with every write.
//
// A crash at any moment leaves the database consistent: a checkpoint only copies frames
// of committed transactions, and the log keeps them until they are copied.
class WalCheckpointer {
public:
    explicit WalCheckpointer(std::filesystem::path file);
    // Stops and joins the thread; a checkpoint under way completes first.
    ~WalCheckpointer();
    WalCheckpointer(const WalCheckpointer&) = delete;
    WalCheckpointer& operator=(const WalCheckpointer&) = delete;

    // Run on the thread after a checkpoint that left no frame uncopied (the owner's next
    // writer starts the log over) and after the first request: see OstrelDatabase's use.
    // Set before the first request.
    void setOnLogCopied(std::function<void()> hook) { m_onLogCopied = std::move(hook); }
    // Asks for a checkpoint soon. Never waits; requests made while one is pending fold
    // into it. The thread starts with the first request.
    void request();
    // Asks for the log to be synced to the disk soon, without copying it into the file:
    // after a commit that returned before its frames reached the disk, so that the next
    // commit that waits for the disk (a person's edit, on the event loop) finds little
    // left to flush. Folds like request(); runs before any checkpoint asked for with it.
    void requestLogSync();
    // Blocks until no checkpoint is pending or running (a request held by pause aside).
    void waitIdle();
    // Blocks until the current checkpoint (if any) ends and lets none start until resume:
    // for work on the owner's connection that must not run beside one (a truncating
    // checkpoint of its own). Requests made meanwhile run after resume.
    void pause();
    void resume();

private:
    // Sets `pending` (a member guarded by m_mutex) and wakes the thread, started if need be.
    void ask(bool& pending);
    void run();

    const std::filesystem::path m_file;
    std::function<void()> m_onLogCopied;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    bool m_pending = false;
    bool m_syncPending = false;
    bool m_running = false;
    bool m_paused = false;
    bool m_stopping = false;
    std::thread m_thread;
};

}  // namespace ostrel
