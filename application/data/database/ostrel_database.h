#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <SQLiteCpp/Database.h>

namespace ostrel {

class ReadConnection;
class WalCheckpointer;

// The database file holds a schema this build cannot bring to its own version:
// written by a newer build, by one so old that its layout is not upgraded, or damaged
// (tables that do not match its version). The file is left exactly as it was found, and
// the message is a sentence for the person at the screen.
class UnsupportedSchemaError : public std::runtime_error {
public:
    UnsupportedSchemaError(int version, const std::string& message)
        : std::runtime_error(message), m_version(version) {}
    int version() const noexcept { return m_version; }

private:
    int m_version;
};

// The one SQLite connection that holds the whole vault on this device. It
// configures the connection, creates or upgrades the schema, runs all-or-nothing
// transactions and wipes every row on request. Nothing here encrypts: secret
// columns hold bytes sealed elsewhere. Main thread only, except for a transaction run
// through transactionHoldingConnection; the write-ahead log is folded back into the file
// on a thread of its own (WalCheckpointer), never inside a COMMIT.
class OstrelDatabase {
public:
    static constexpr int kSchemaVersion = 12;
    // The lowest user version that is upgraded in place.
    static constexpr int kOldestUpgradable = 9;
    // Log pages after which a commit asks for a checkpoint (SQLite's own default), and
    // the size at which the committing connection checkpoints by itself, so that the log
    // stays bounded even when the checkpointing thread cannot keep up.
    static constexpr int kCheckpointPages = 1000;
    static constexpr int kCheckpointInPlacePages = 8 * kCheckpointPages;
    // Creation, migration and wipe walk this list; drops and deletes walk it
    // backwards so that no row outlives the row it refers to.
    // sync_deletions comes first so that a wipe empties it last, after the deletions the
    // wipe itself records; grant_cache follows grants, whose rows its own refer to.
    static constexpr const char* kTables[] = {"sync_deletions", "vault", "identities", "unlock_methods", "grants",
                                              "grant_cache",    "nodes", "media",      "settings",       "history"};

    // "<supportDir>/ostrel/vault.db"
    static std::filesystem::path pathIn(const std::filesystem::path& supportDir);
    // Deletes the database file under the folder with its -wal and -shm companions; false
    // when one of them stays. The caller closes every connection to it first.
    static bool removeFilesIn(const std::filesystem::path& supportDir);

    // Opens (creating when missing) the vault database under the application-support
    // folder and initialises it. The "ostrel" folder is kept private to the user
    // (0700) and the database file likewise (0600); SQLite gives its -wal and -shm
    // companions the database file's mode.
    static std::unique_ptr<OstrelDatabase> open(const std::filesystem::path& supportDir);

    // Opens the connection on `file` for reading and writing, creating it when
    // missing. Does not initialise.
    explicit OstrelDatabase(const std::filesystem::path& file);
    ~OstrelDatabase();
    OstrelDatabase(const OstrelDatabase&) = delete;
    OstrelDatabase& operator=(const OstrelDatabase&) = delete;

    // Configures the connection and brings the schema to kSchemaVersion. Throws
    // UnsupportedSchemaError (file untouched) or the error of a failed upgrade
    // (rolled back, version unchanged).
    void initialise();

    // When a transaction's COMMIT returns.
    enum class Durability {
        // Once the log is on the disk: what the person entered on this device, which exists
        // nowhere else, survives a power loss as soon as it is saved.
        full,
        // Once the log is written, before it reaches the disk: for content this device can
        // fetch again from where it came (a peer's rows taken in by a sync merge). A commit
        // of a thousand rows then holds the event loop for the writes alone, not for the
        // disk. The file stays consistent after any crash (the log is checksummed frame by
        // frame); a power loss can only undo such transactions as a whole, newest first, and
        // the next full commit or checkpoint makes them durable too, because the log is
        // synced in order.
        refetchable,
    };

    // Runs `body` between BEGIN and COMMIT. Any error of the body or of COMMIT rolls
    // back and is rethrown as it was. Transactions do not nest: a BEGIN inside an
    // open transaction throws before the body runs. The connection's own durability
    // (full) is back in place when this returns or throws.
    void transaction(const std::function<void()>& body, Durability durability = Durability::full);

    // Runs transaction(body, durability) on the calling thread, a worker's, holding the
    // connection from before BEGIN until after COMMIT: a call on the connection from any
    // other thread (the event loop reading or writing meanwhile) waits for the end of the
    // transaction instead of seeing half of it, joining it or failing. The body may use
    // only the connection and the DAOs' statements over it.
    // Writes nothing and returns none when, once the connection is held, changeCount() is
    // no longer `expectedChanges` or another transaction is open: a row was written after
    // the caller read what the body writes over. Otherwise returns changeCount() right
    // after the COMMIT. Only when connectionHoldable().
    std::optional<std::int64_t> transactionHoldingConnection(std::int64_t expectedChanges,
                                                             const std::function<void()>& body,
                                                             Durability durability = Durability::full);
    // The connection serialises its calls (SQLite built and opened thread-safe), so a
    // transaction can hold it from another thread.
    bool connectionHoldable();

    // Deletes every row of every table (schema and version stay), then turns secure
    // deletion on for the connection, compacts the file and empties the write-ahead
    // log so that no freed page survives on disk.
    void wipe();

    // Blocks until the log checkpoints asked for so far have run.
    void waitForCheckpoints();

    // Closes the connection; no other call is allowed afterwards.
    void close();
    bool isOpen() const { return m_db != nullptr; }

    // The raw connection, for the statements of the DAO and the media and sync
    // layers. Throws std::logic_error after close.
    SQLite::Database& connection();

    // A read-only connection of its own to the same file, for a worker that reads many rows
    // while this one goes on serving the event loop (WAL lets it read beside the writer).
    // Opened on its first read, on the thread that reads. Throws std::logic_error when the
    // database is no file another connection can open (in memory). Its gate holds this
    // connection, the vault's only writer, so that nothing commits while readers begin
    // their transactions together (ReadConnection::readTogether); once closed, it holds
    // nothing.
    std::shared_ptr<ReadConnection> openReader();
    // The database's file; none when it is in memory (or temporary).
    std::optional<std::filesystem::path> file();
    // Runs transaction(body, Durability::refetchable) for rows nothing else derives from
    // (this device's grant cache): what the body writes is left out of changeCount(), so
    // that no read model refreshes, no worker's transaction is refused and no sync looks
    // again because of it. The body writes no row that changeCount() stands for, and notes
    // no node. On the thread that owns the connection; it is held meanwhile.
    void uncountedTransaction(const std::function<void()>& body);
    // What every connection that reads the vault's rows is set up with (page cache and
    // temporary storage), the owner's and a reader's alike.
    static void configureReading(SQLite::Database& connection);

    // PRAGMA user_version.
    int userVersion();

    // Rises with every row written or deleted over this connection, by any writer (every
    // DAO instance, the media and sync layers' own statements), and with every wipe. What
    // is derived from stored rows (a session's read model, which registries a credential
    // reaches) stays valid while this number stays the same. Never falls.
    std::int64_t changeCount();
    // Rises with every change to who can open what: each identity, unlock-method and grant
    // row written or deleted through any DAO over this connection, and each wipe. What is
    // derived from those rows alone (which registries a credential reaches) stays valid
    // while this number stays the same. Never falls.
    std::int64_t accessGeneration() const { return m_accessGeneration.load(); }
    void noteAccessChange() { ++m_accessGeneration; }

    // The nodes whose node row or grant rows were written or deleted, as the DAO notes them
    // right after each statement: a reader that was up to date at some change count reads
    // only those rows again, not every row of the vault. Bounded; any thread.
    void noteNodeWritten(std::string_view nodeId);
    // Rows went that no note names (a wipe, a credential's grants by cascade): whoever
    // asks next reads everything again.
    void forgetWrittenNodes();
    // The nodes noted since changeCount() was `since` (repeats possible), or none when the
    // notes do not reach back that far.
    std::optional<std::vector<std::string>> nodesWrittenSince(std::int64_t since);

private:
    void setUserVersionInTransaction();
    void createAll();
    void migrateFrom9();
    void migrateFrom10();
    void migrateFrom11();

    // What the readers' gates hold: the connection while it is open. Closed first.
    struct CommitGateState;
    std::shared_ptr<CommitGateState> m_commitGate;
    std::unique_ptr<SQLite::Database> m_db;
    // Declared after the connection: stopped before it closes, so that the owner's
    // connection is the last one and folds the log into the file on close.
    std::unique_ptr<WalCheckpointer> m_checkpointer;
    // Wipes, whose row deletions SQLite may not count. Both counters are also advanced by
    // a transaction that holds the connection on a worker.
    std::atomic<std::int64_t> m_wipes = 0;
    // Rows written by uncountedTransaction, taken back out of SQLite's count.
    std::atomic<std::int64_t> m_uncounted = 0;
    std::atomic<std::int64_t> m_accessGeneration = 0;
    // Each noted node with the change count right after its statement, oldest first; a
    // reader up to date at a count below m_notedFrom may have missed one.
    std::mutex m_notesLock;
    std::vector<std::pair<std::int64_t, std::string>> m_notes;
    std::int64_t m_notedFrom = 0;
};

}  // namespace ostrel
