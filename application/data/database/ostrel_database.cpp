#include "application/data/database/ostrel_database.h"

#include <sqlite3.h>

#include "application/data/database/read_connection.h"
#include "application/data/database/wal_checkpointer.h"
#include "application/data/files/private_files.h"
#include "crypto/common/scope_exit.h"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <optional>

namespace ostrel {

namespace {

namespace fs = std::filesystem;

// PRAGMA synchronous's NORMAL: in WAL mode a COMMIT writes the log without waiting for
// the disk (only checkpoints sync); FULL, the connection's own, and EXTRA wait.
constexpr int kSynchronousNormal = 1;

// How long a statement on the owner's connection waits for a lock another connection holds.
constexpr int kOwnerBusyWaitMs = 1000;

// Set while startLog writes: where a reader kept the log from starting over, its frame
// went after the others, and it asks for no checkpoint of its own (the loop's next large
// write does), so that starts never follow each other.
thread_local bool t_startingLog = false;

// Starts an empty log from a worker, on the owner's connection (held meanwhile), by
// writing the header page unchanged. The first commit into an empty log (after the file
// was opened, or once a checkpoint copied every frame) syncs twice, the log's header and
// then its frames, and the connection's first sync of the log also syncs the folder: on a
// busy disk that made the first edit after opening or after a large sync cost three times
// the later ones, on the event loop. Counted by no change count (a pragma changes no
// row), and the connection's own page cache stays warm, where a write by any other
// connection would drop it. Skipped while the loop has a transaction open.
void startLog(sqlite3* handle) {
    sqlite3_mutex* held = sqlite3_db_mutex(handle);
    if (held == nullptr) return;
    sqlite3_mutex_enter(held);
    crypto::ScopeExit release([held] { sqlite3_mutex_leave(held); });
    if (sqlite3_get_autocommit(handle) == 0) return;
    sqlite3_stmt* read = nullptr;
    if (sqlite3_prepare_v2(handle, "PRAGMA user_version", -1, &read, nullptr) != SQLITE_OK) return;
    const int version = sqlite3_step(read) == SQLITE_ROW ? sqlite3_column_int(read, 0) : -1;
    sqlite3_finalize(read);
    if (version < 0) return;
    // Busy (another process writing): its own commit started the log.
    t_startingLog = true;
    crypto::ScopeExit started([] { t_startingLog = false; });
    sqlite3_exec(handle, ("PRAGMA user_version = " + std::to_string(version)).c_str(), nullptr, nullptr, nullptr);
}

constexpr const char* kFolderName = "ostrel";
constexpr const char* kFileName = "vault.db";

// The schema of the current version: the tables in the order of kTables, each
// index after its table.
constexpr const char* kSchemaStatements[] = {
    "CREATE TABLE vault ("
    " id INTEGER PRIMARY KEY CHECK (id = 1),"
    " schema_version INTEGER NOT NULL,"
    " vault_id TEXT NOT NULL,"
    " salt BLOB NOT NULL,"
    " kdf_memory_kib INTEGER NOT NULL,"
    " kdf_iterations INTEGER NOT NULL,"
    " kdf_parallelism INTEGER NOT NULL,"
    " created_at INTEGER NOT NULL,"
    " authority_public_key BLOB,"
    " authority_pq_public_key BLOB)",

    "CREATE TABLE identities ("
    " id TEXT PRIMARY KEY,"
    " public_key BLOB NOT NULL,"
    " pq_public_key BLOB,"
    " sealed_pq_secret BLOB)",

    "CREATE TABLE unlock_methods ("
    " id TEXT PRIMARY KEY,"
    " identity_id TEXT NOT NULL REFERENCES identities(id) ON DELETE CASCADE,"
    " wrapped_payload BLOB NOT NULL,"
    " updated_at INTEGER NOT NULL DEFAULT 0)",

    "CREATE TABLE grants ("
    " credential_id TEXT NOT NULL REFERENCES identities(id) ON DELETE CASCADE,"
    " node_id TEXT NOT NULL,"
    " kind TEXT NOT NULL,"
    " sealed_meta BLOB NOT NULL,"
    " sealed_key BLOB,"
    " updated_at INTEGER NOT NULL DEFAULT 0,"
    " version INTEGER NOT NULL DEFAULT 1,"
    " PRIMARY KEY (credential_id, node_id))",

    "CREATE INDEX grants_by_node ON grants(node_id)",

    "CREATE TABLE nodes ("
    " id TEXT PRIMARY KEY,"
    " payload BLOB NOT NULL)",

    "CREATE TABLE media ("
    " id TEXT PRIMARY KEY,"
    " node_id TEXT NOT NULL REFERENCES nodes(id) ON DELETE CASCADE,"
    " field_id TEXT NOT NULL,"
    " mime TEXT NOT NULL,"
    " byte_length INTEGER NOT NULL,"
    " wrapped_key BLOB NOT NULL,"
    " file_name TEXT NOT NULL,"
    " waveform BLOB)",

    "CREATE INDEX media_by_node ON media(node_id)",

    "CREATE TABLE settings ("
    " key TEXT PRIMARY KEY,"
    " value TEXT NOT NULL)",

    "CREATE TABLE history ("
    " id TEXT PRIMARY KEY,"
    " sealed BLOB NOT NULL)",
};

// What version 11 added to version 10: the rows deleted on purpose, which sync hands to
// the account's other devices so that a deleted item, profile or code never comes back.
// Triggers record them, so that every way of deleting is covered.
constexpr const char* kMigrationFrom10[] = {
    "CREATE TABLE sync_deletions ("
    " kind TEXT NOT NULL,"
    " id TEXT NOT NULL,"
    " at INTEGER NOT NULL,"
    " PRIMARY KEY (kind, id))",
    "CREATE TRIGGER sync_deleted_node AFTER DELETE ON nodes BEGIN"
    " INSERT OR IGNORE INTO sync_deletions (kind, id, at)"
    " VALUES ('n', OLD.id, CAST((julianday('now') - 2440587.5) * 86400000 AS INTEGER)); END",
    "CREATE TRIGGER sync_deleted_identity AFTER DELETE ON identities BEGIN"
    " INSERT OR IGNORE INTO sync_deletions (kind, id, at)"
    " VALUES ('i', OLD.id, CAST((julianday('now') - 2440587.5) * 86400000 AS INTEGER)); END",
    "CREATE TRIGGER sync_deleted_method AFTER DELETE ON unlock_methods BEGIN"
    " INSERT OR IGNORE INTO sync_deletions (kind, id, at)"
    " VALUES ('u', OLD.id, CAST((julianday('now') - 2440587.5) * 86400000 AS INTEGER)); END",
};

// What version 12 added to version 11: this device's cache of opened grants. Local only:
// no sync, export or share reads it, and no deletion of it is recorded. An entry goes with
// its grant, whichever way the grant goes (deleted, replaced, its identity removed).
constexpr const char* kMigrationFrom11[] = {
    "CREATE TABLE grant_cache ("
    " credential_id TEXT NOT NULL,"
    " node_id TEXT NOT NULL,"
    " digest BLOB NOT NULL,"
    " box BLOB NOT NULL,"
    " PRIMARY KEY (credential_id, node_id),"
    " FOREIGN KEY (credential_id, node_id) REFERENCES grants (credential_id, node_id) ON DELETE CASCADE)",
};

// What version 10 added to version 9.
constexpr const char* kMigrationFrom9[] = {
    "ALTER TABLE identities ADD COLUMN pq_public_key BLOB",
    "ALTER TABLE identities ADD COLUMN sealed_pq_secret BLOB",
    "ALTER TABLE vault ADD COLUMN authority_pq_public_key BLOB",
    "ALTER TABLE grants ADD COLUMN version INTEGER NOT NULL DEFAULT 1",
};

std::string newerSchemaMessage(int version) {
    return "This vault was written by a newer version of Ostrel (schema " + std::to_string(version) +
           ", this build understands " + std::to_string(OstrelDatabase::kSchemaVersion) + ").";
}

std::string unsupportedSchemaMessage(int version) {
    return "This vault uses an old layout that this version of Ostrel cannot upgrade (schema " +
           std::to_string(version) + ", this build upgrades " +
           std::to_string(OstrelDatabase::kOldestUpgradable) + " and understands " +
           std::to_string(OstrelDatabase::kSchemaVersion) + ").";
}

std::string damagedLayoutMessage(int version) {
    return "This vault's file is damaged: its tables do not match its layout (schema " + std::to_string(version) +
           "), so this version of Ostrel cannot open it.";
}

// Whether any table of the vault's is in the file.
bool hasVaultTables(SQLite::Database& db) {
    SQLite::Statement query(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
    for (const char* table : OstrelDatabase::kTables) {
        query.reset();
        query.bind(1, table);
        if (query.executeStep()) return true;
    }
    return false;
}

// A statement refused for the file's layout (a table missing or already there), as
// opposed to the disk, the lock or the memory failing: those keep SQLite's own words,
// and the next start tries again.
bool isLayoutFailure(const SQLite::Exception& error) { return error.getErrorCode() == SQLITE_ERROR; }

constexpr auto kOwnerOnlyFile = fs::perms::owner_read | fs::perms::owner_write;

// Creates the database file (when missing) before SQLite does, so that it never
// exists with a mode other users can read; SQLite gives the -wal and -shm files
// the same mode. Files left by an earlier, laxer build are tightened too.
void prepareFiles(const fs::path& file) {
    if (!fs::exists(file)) {
        std::ofstream created(file, std::ios::binary);
        if (!created)
            throw fs::filesystem_error("cannot create the database file", file,
                                       std::error_code(errno, std::generic_category()));
    }
    for (const char* suffix : {"", "-wal", "-shm"}) {
        fs::path companion = file;
        companion += suffix;
        if (fs::exists(companion)) fs::permissions(companion, kOwnerOnlyFile, fs::perm_options::replace);
    }
}

}  // namespace

fs::path OstrelDatabase::pathIn(const fs::path& supportDir) {
    return supportDir / kFolderName / kFileName;
}

bool OstrelDatabase::removeFilesIn(const fs::path& supportDir) {
    const fs::path file = pathIn(supportDir);
    bool deleted = true;
    for (const char* suffix : {"", "-wal", "-shm"}) {
        std::error_code error;
        fs::remove(file.string() + suffix, error);
        if (error) deleted = false;
    }
    return deleted;
}

std::unique_ptr<OstrelDatabase> OstrelDatabase::open(const fs::path& supportDir) {
    const fs::path file = pathIn(supportDir);
    PrivateFiles::makePrivateFolder(file.parent_path());
    prepareFiles(file);
    auto database = std::make_unique<OstrelDatabase>(file);
    database->initialise();
    return database;
}

struct OstrelDatabase::CommitGateState {
    std::mutex lock;
    // Null once the connection is closed (or about to be).
    sqlite3* writer = nullptr;

    void shut() {
        const std::lock_guard held(lock);
        writer = nullptr;
    }
};

OstrelDatabase::OstrelDatabase(const fs::path& file)
    // Serialised: a large write may hold the connection on a worker while the event loop
    // waits on its next call (transactionHoldingConnection).
    : m_commitGate(std::make_shared<CommitGateState>()),
      m_db(std::make_unique<SQLite::Database>(file.string(),
                                              SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_FULLMUTEX)),
      m_checkpointer(std::make_unique<WalCheckpointer>(file)) {
    m_commitGate->writer = m_db->getHandle();
}

OstrelDatabase::~OstrelDatabase() { m_commitGate->shut(); }

void OstrelDatabase::initialise() {
    SQLite::Database& db = connection();
    // The checkpointing connection (WalCheckpointer) shares the log: while it attaches or
    // copies, a statement here may find the log's index locked for a moment, and without a
    // wait it failed at once with "database is locked" (a read right after opening). The
    // wait is bounded: the event loop gives up after a second, as before but later.
    db.setBusyTimeout(kOwnerBusyWaitMs);
    db.exec("PRAGMA foreign_keys = ON");
    configureReading(db);
    // The version is checked before the journal mode is set: switching to WAL
    // rewrites the file header, and a refused file must stay as it was.
    const int version = userVersion();
    if (version > kSchemaVersion) throw UnsupportedSchemaError(version, newerSchemaMessage(version));
    // Older layouts would have to be rebuilt from scratch, losing the vault;
    // refusing keeps the file for a build that can read it.
    if (version != 0 && version < kOldestUpgradable)
        throw UnsupportedSchemaError(version, unsupportedSchemaMessage(version));
    // A file whose version was lost (0) while its tables are there, or whose tables do not
    // match its version, is damaged: said in the program's own words.
    if (version == 0 && hasVaultTables(db)) throw UnsupportedSchemaError(version, damagedLayoutMessage(version));
    db.exec("PRAGMA journal_mode = WAL");
    // Replaces SQLite's checkpoint inside the COMMIT that crosses the threshold: a large
    // write (a merge, an import) would otherwise hold the event loop while every logged
    // page is copied into the file and synced.
    sqlite3_wal_hook(
        db.getHandle(),
        [](void* checkpointer, sqlite3* handle, const char* name, int pages) {
            if (t_startingLog) return SQLITE_OK;
            if (pages >= kCheckpointInPlacePages) {
                sqlite3_wal_checkpoint_v2(handle, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
                // The log is started over on the worker, not by the loop's next commit.
                static_cast<WalCheckpointer*>(checkpointer)->request();
            } else if (pages >= kCheckpointPages) {
                static_cast<WalCheckpointer*>(checkpointer)->request();
            }
            return SQLITE_OK;
        },
        m_checkpointer.get());
    try {
        if (version == 0) createAll();
        else if (version == kOldestUpgradable) migrateFrom9();
        else if (version == 10) migrateFrom10();
        else if (version == 11) migrateFrom11();
    } catch (const SQLite::Exception& error) {
        if (!isLayoutFailure(error)) throw;
        throw UnsupportedSchemaError(version, damagedLayoutMessage(version));
    }
    // The log of a file just opened is empty: started at once on the worker.
    m_checkpointer->setOnLogCopied([handle = db.getHandle()] { startLog(handle); });
    m_checkpointer->request();
}

void OstrelDatabase::transaction(const std::function<void()>& body, Durability durability) {
    SQLite::Database& db = connection();
    // SQLite takes the level at COMMIT from the connection, and refuses to change it inside
    // a transaction: it is lowered before BEGIN and put back after the COMMIT or the ROLLBACK.
    std::optional<int> lowered;
    crypto::ScopeExit restore([&] {
        if (!lowered) return;
        db.tryExec("PRAGMA synchronous = " + std::to_string(*lowered));
    });
    if (durability == Durability::refetchable) {
        const int level = db.execAndGet("PRAGMA synchronous").getInt();
        if (level > kSynchronousNormal) {
            db.exec("PRAGMA synchronous = NORMAL");
            lowered = level;
        }
    }
    db.exec("BEGIN IMMEDIATE");
    try {
        body();
        db.exec("COMMIT");
        // Its frames reach the disk on the checkpointing thread rather than inside the next
        // full commit on the loop: 10,000 rows of a start-up or a sync left megabytes of log
        // for a person's first edit to flush, 15-25 ms instead of 2.
        if (lowered && m_checkpointer) m_checkpointer->requestLogSync();
    } catch (...) {
        // SQLite may already have rolled back on its own; the body's error is the
        // one that matters.
        db.tryExec("ROLLBACK");
        throw;
    }
}

void OstrelDatabase::configureReading(SQLite::Database& connection) {
    connection.exec("PRAGMA temp_store = MEMORY");
    // Every reload reads all of a credential's grant and node rows. With SQLite's small
    // default page cache (2 MiB) a 10,000-item vault no longer fits, and each reload then
    // costs a system call per page, more than opening every node. Pages are taken only
    // as they are read, so a small vault keeps a small cache.
    connection.exec("PRAGMA cache_size = -65536");
}

std::optional<fs::path> OstrelDatabase::file() {
    // "" for a database in memory or a temporary one: a second connection would open
    // another, empty database.
    const char* file = sqlite3_db_filename(connection().getHandle(), "main");
    if (file == nullptr || *file == '\0') return std::nullopt;
    return fs::path(file);
}

std::shared_ptr<ReadConnection> OstrelDatabase::openReader() {
    const std::optional<fs::path> path = file();
    if (!path) throw std::logic_error("the vault database has no file to read beside it");
    // Every write to the file goes through this connection, serialised by its mutex (opened
    // thread-safe): holding the mutex, nothing commits. The gate's own lock is held with it,
    // so that the connection is not closed under a hold.
    ReadConnection::CommitGate gate = [state = m_commitGate]() -> ReadConnection::CommitHold {
        std::unique_lock gateLock(state->lock);
        sqlite3_mutex* writer = state->writer != nullptr ? sqlite3_db_mutex(state->writer) : nullptr;
        if (writer == nullptr) return nullptr;
        sqlite3_mutex_enter(writer);
        struct Hold {
            Hold(std::unique_lock<std::mutex> gate, sqlite3_mutex* held) : gateLock(std::move(gate)), writer(held) {}
            Hold(const Hold&) = delete;
            Hold& operator=(const Hold&) = delete;
            ~Hold() { sqlite3_mutex_leave(writer); }
            std::unique_lock<std::mutex> gateLock;
            sqlite3_mutex* writer;
        };
        return std::make_shared<Hold>(std::move(gateLock), writer);
    };
    return std::make_shared<ReadConnection>(*path, std::move(gate));
}

void OstrelDatabase::uncountedTransaction(const std::function<void()>& body) {
    sqlite3* handle = connection().getHandle();
    // Held from before the count is taken until it is taken back: a worker that compares
    // changeCount() while holding the connection (transactionHoldingConnection) never sees
    // these rows counted.
    sqlite3_mutex* held = sqlite3_db_mutex(handle);
    if (held != nullptr) sqlite3_mutex_enter(held);
    crypto::ScopeExit release([held] {
        if (held != nullptr) sqlite3_mutex_leave(held);
    });
    const sqlite3_int64 before = sqlite3_total_changes64(handle);
    // A body that failed may have counted rows before it did: they are taken out too.
    crypto::ScopeExit uncount([&] { m_uncounted += sqlite3_total_changes64(handle) - before; });
    transaction(body, Durability::refetchable);
}

bool OstrelDatabase::connectionHoldable() {
    return sqlite3_db_mutex(connection().getHandle()) != nullptr;
}

std::optional<std::int64_t> OstrelDatabase::transactionHoldingConnection(std::int64_t expectedChanges,
                                                                         const std::function<void()>& body,
                                                                         Durability durability) {
    sqlite3* handle = connection().getHandle();
    sqlite3_mutex* held = sqlite3_db_mutex(handle);
    if (held == nullptr) throw std::logic_error("the vault database's connection cannot be held");
    // Recursive: every SQLite call the body makes on this thread enters it again.
    sqlite3_mutex_enter(held);
    crypto::ScopeExit release([held] { sqlite3_mutex_leave(held); });
    // The event loop's own transactions run between its calls on the connection; one it
    // had begun when this took the connection is still open and its rows are the newer.
    if (changeCount() != expectedChanges || sqlite3_get_autocommit(handle) == 0) return std::nullopt;
    transaction(body, durability);
    return changeCount();
}

void OstrelDatabase::wipe() {
    SQLite::Database& db = connection();
    // The log is cut to nothing below; a checkpoint running beside that would keep it.
    m_checkpointer->pause();
    crypto::ScopeExit resume([this] { m_checkpointer->resume(); });
    ++m_wipes;
    noteAccessChange();
    forgetWrittenNodes();
    transaction([&db] {
        // Backwards by hand: clang 14 cannot compile libstdc++ 12's views::reverse.
        for (auto table = std::rbegin(kTables); table != std::rend(kTables); ++table) {
            db.exec(std::string("DELETE FROM ") + *table);
        }
    });
    db.exec("PRAGMA secure_delete = ON");
    db.exec("VACUUM");
    // VACUUM in WAL mode leaves the old frames in the log; fold them into the file
    // and cut the log to nothing.
    db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

std::int64_t OstrelDatabase::changeCount() {
    sqlite3* handle = connection().getHandle();
    // SQLite's count and the rows taken out of it are read together: an uncounted
    // transaction holds the connection until it has taken its rows out.
    sqlite3_mutex* held = sqlite3_db_mutex(handle);
    if (held != nullptr) sqlite3_mutex_enter(held);
    const std::int64_t counted = static_cast<std::int64_t>(sqlite3_total_changes64(handle)) - m_uncounted;
    if (held != nullptr) sqlite3_mutex_leave(held);
    return counted + m_wipes;
}

namespace {

// Notes kept: a sync round or a big delete writes more, and its readers then read every
// row again, as they would without notes.
constexpr std::size_t kNotesKept = 4096;

}  // namespace

void OstrelDatabase::noteNodeWritten(std::string_view nodeId) {
    const std::int64_t at = changeCount();
    std::lock_guard lock(m_notesLock);
    if (m_notes.size() >= kNotesKept) {
        // The older half goes: a reader up to date before its last note must read everything.
        const auto half = m_notes.begin() + static_cast<std::ptrdiff_t>(kNotesKept / 2);
        m_notedFrom = std::prev(half)->first;
        m_notes.erase(m_notes.begin(), half);
    }
    m_notes.emplace_back(at, std::string(nodeId));
}

void OstrelDatabase::forgetWrittenNodes() {
    const std::int64_t at = changeCount();
    std::lock_guard lock(m_notesLock);
    m_notes.clear();
    m_notedFrom = at;
}

std::optional<std::vector<std::string>> OstrelDatabase::nodesWrittenSince(std::int64_t since) {
    std::lock_guard lock(m_notesLock);
    if (since < m_notedFrom) return std::nullopt;
    std::vector<std::string> nodes;
    // Newest last: walk back to the first note after `since`.
    for (auto it = m_notes.rbegin(); it != m_notes.rend() && it->first > since; ++it) nodes.push_back(it->second);
    return nodes;
}

void OstrelDatabase::waitForCheckpoints() {
    if (m_checkpointer) m_checkpointer->waitIdle();
}

void OstrelDatabase::close() {
    m_commitGate->shut();
    m_checkpointer.reset();
    m_db.reset();
}

SQLite::Database& OstrelDatabase::connection() {
    if (!m_db) throw std::logic_error("the vault database is closed");
    return *m_db;
}

int OstrelDatabase::userVersion() {
    return connection().execAndGet("PRAGMA user_version").getInt();
}

// user_version lives in the file header and follows the surrounding transaction,
// so the schema and its version commit together or not at all.
void OstrelDatabase::setUserVersionInTransaction() {
    connection().exec("PRAGMA user_version = " + std::to_string(kSchemaVersion));
}

void OstrelDatabase::createAll() {
    transaction([this] {
        for (const char* statement : kSchemaStatements) connection().exec(statement);
        for (const char* statement : kMigrationFrom10) connection().exec(statement);
        for (const char* statement : kMigrationFrom11) connection().exec(statement);
        setUserVersionInTransaction();
    });
}

void OstrelDatabase::migrateFrom9() {
    transaction([this] {
        for (const char* statement : kMigrationFrom9) connection().exec(statement);
        for (const char* statement : kMigrationFrom10) connection().exec(statement);
        for (const char* statement : kMigrationFrom11) connection().exec(statement);
        setUserVersionInTransaction();
    });
}

void OstrelDatabase::migrateFrom10() {
    transaction([this] {
        for (const char* statement : kMigrationFrom10) connection().exec(statement);
        for (const char* statement : kMigrationFrom11) connection().exec(statement);
        setUserVersionInTransaction();
    });
}

void OstrelDatabase::migrateFrom11() {
    transaction([this] {
        for (const char* statement : kMigrationFrom11) connection().exec(statement);
        setUserVersionInTransaction();
    });
}

}  // namespace ostrel
