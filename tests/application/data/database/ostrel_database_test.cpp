#include "application/data/database/ostrel_database.h"
#include "application/data/database/read_connection.h"
#include "application/data/database/vault_dao.h"
#include "application/data/files/private_files.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <SQLiteCpp/Statement.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/application/data/database/log_sync_counter.h"
#include "tests/support/temp_dir.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Every row of a query, each as its columns joined by spaces (NULL as "-").
std::vector<std::string> rows(SQLite::Database& db, const std::string& sql) {
    SQLite::Statement query(db, sql);
    std::vector<std::string> out;
    while (query.executeStep()) {
        std::string row;
        for (int i = 0; i < query.getColumnCount(); ++i) {
            if (i) row += ' ';
            row += query.getColumn(i).isNull() ? "-" : query.getColumn(i).getString();
        }
        out.push_back(row);
    }
    return out;
}

std::string fileBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

fs::perms modeOf(const fs::path& path) {
    return fs::status(path).permissions() & fs::perms::mask;
}

// A file with a few rows in the layout of version 9 (the current one without the
// post-quantum columns and the grant version).
void buildVersion9(const fs::path& file) {
    SQLite::Database db(file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec(
        "CREATE TABLE vault (id INTEGER PRIMARY KEY CHECK (id = 1), schema_version INTEGER NOT NULL,"
        " vault_id TEXT NOT NULL, salt BLOB NOT NULL, kdf_memory_kib INTEGER NOT NULL,"
        " kdf_iterations INTEGER NOT NULL, kdf_parallelism INTEGER NOT NULL, created_at INTEGER NOT NULL,"
        " authority_public_key BLOB);"
        "CREATE TABLE identities (id TEXT PRIMARY KEY, public_key BLOB NOT NULL);"
        "CREATE TABLE unlock_methods (id TEXT PRIMARY KEY,"
        " identity_id TEXT NOT NULL REFERENCES identities(id) ON DELETE CASCADE,"
        " wrapped_payload BLOB NOT NULL, updated_at INTEGER NOT NULL DEFAULT 0);"
        "CREATE TABLE grants (credential_id TEXT NOT NULL REFERENCES identities(id) ON DELETE CASCADE,"
        " node_id TEXT NOT NULL, kind TEXT NOT NULL, sealed_meta BLOB NOT NULL, sealed_key BLOB,"
        " updated_at INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (credential_id, node_id));"
        "CREATE INDEX grants_by_node ON grants(node_id);"
        "CREATE TABLE nodes (id TEXT PRIMARY KEY, payload BLOB NOT NULL);"
        "CREATE TABLE media (id TEXT PRIMARY KEY, node_id TEXT NOT NULL REFERENCES nodes(id) ON DELETE CASCADE,"
        " field_id TEXT NOT NULL, mime TEXT NOT NULL, byte_length INTEGER NOT NULL, wrapped_key BLOB NOT NULL,"
        " file_name TEXT NOT NULL, waveform BLOB);"
        "CREATE INDEX media_by_node ON media(node_id);"
        "CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
        "CREATE TABLE history (id TEXT PRIMARY KEY, sealed BLOB NOT NULL);"
        "INSERT INTO vault VALUES (1, 1, 'v1', x'01', 19456, 2, 1, 1700, x'aa');"
        "INSERT INTO identities VALUES ('i1', x'02');"
        "INSERT INTO unlock_methods VALUES ('m1', 'i1', x'03', 5);"
        "INSERT INTO grants VALUES ('i1', 'n1', 'content', x'04', x'05', 6);"
        "INSERT INTO nodes VALUES ('n1', x'06');"
        "INSERT INTO media VALUES ('a1', 'n1', 'f1', 'image/png', 10, x'07', 'a1.bin', NULL);"
        "INSERT INTO settings VALUES ('ui.accent', 'ember');"
        "INSERT INTO history VALUES ('h1', x'08');"
        "PRAGMA user_version = 9;");
}

// One row in every table of a current database.
void fillEveryTable(SQLite::Database& db, const std::string& marker) {
    db.exec(
        "INSERT INTO vault VALUES (1, 1, 'v1', x'01', 19456, 2, 1, 1700, NULL, NULL);"
        "INSERT INTO identities VALUES ('i1', x'02', NULL, NULL);"
        "INSERT INTO unlock_methods VALUES ('m1', 'i1', x'03', 5);"
        "INSERT INTO grants VALUES ('i1', 'n1', 'content', x'04', x'05', 6, 1);"
        "INSERT INTO nodes VALUES ('n1', x'06');"
        "INSERT INTO media VALUES ('a1', 'n1', 'f1', 'image/png', 10, x'07', 'a1.bin', NULL);"
        "INSERT INTO history VALUES ('h1', x'08');"
        "INSERT INTO grant_cache VALUES ('i1', 'n1', x'09', x'0a');");
    db.exec("INSERT INTO settings VALUES ('marker', '" + marker + "')");
}

class OstrelDatabaseTest : public ::testing::Test {
protected:
    fs::path file() const { return OstrelDatabase::pathIn(m_dir.path()); }
    std::unique_ptr<OstrelDatabase> open() { return OstrelDatabase::open(m_dir.path()); }
    static std::unique_ptr<OstrelDatabase> open(const fs::path& support) { return OstrelDatabase::open(support); }

    test::TempDir m_dir;
};

TEST_F(OstrelDatabaseTest, FreshFileHasTheWholeSchema) {
    auto database = open();
    SQLite::Database& db = database->connection();
    EXPECT_EQ(file(), m_dir.path() / "ostrel" / "vault.db");
    EXPECT_EQ(database->userVersion(), 12);
    EXPECT_THAT(rows(db, "PRAGMA journal_mode"), ElementsAre("wal"));
    EXPECT_THAT(rows(db, "PRAGMA foreign_keys"), ElementsAre("1"));

    // name type notnull default pk
    const std::map<std::string, std::vector<std::string>> columns = {
        {"vault",
         {"id INTEGER 0 - 1", "schema_version INTEGER 1 - 0", "vault_id TEXT 1 - 0", "salt BLOB 1 - 0",
          "kdf_memory_kib INTEGER 1 - 0", "kdf_iterations INTEGER 1 - 0", "kdf_parallelism INTEGER 1 - 0",
          "created_at INTEGER 1 - 0", "authority_public_key BLOB 0 - 0", "authority_pq_public_key BLOB 0 - 0"}},
        {"identities",
         {"id TEXT 0 - 1", "public_key BLOB 1 - 0", "pq_public_key BLOB 0 - 0", "sealed_pq_secret BLOB 0 - 0"}},
        {"unlock_methods",
         {"id TEXT 0 - 1", "identity_id TEXT 1 - 0", "wrapped_payload BLOB 1 - 0", "updated_at INTEGER 1 0 0"}},
        {"grants",
         {"credential_id TEXT 1 - 1", "node_id TEXT 1 - 2", "kind TEXT 1 - 0", "sealed_meta BLOB 1 - 0",
          "sealed_key BLOB 0 - 0", "updated_at INTEGER 1 0 0", "version INTEGER 1 1 0"}},
        {"nodes", {"id TEXT 0 - 1", "payload BLOB 1 - 0"}},
        {"media",
         {"id TEXT 0 - 1", "node_id TEXT 1 - 0", "field_id TEXT 1 - 0", "mime TEXT 1 - 0",
          "byte_length INTEGER 1 - 0", "wrapped_key BLOB 1 - 0", "file_name TEXT 1 - 0", "waveform BLOB 0 - 0"}},
        {"settings", {"key TEXT 0 - 1", "value TEXT 1 - 0"}},
        {"history", {"id TEXT 0 - 1", "sealed BLOB 1 - 0"}},
        {"grant_cache",
         {"credential_id TEXT 1 - 1", "node_id TEXT 1 - 2", "digest BLOB 1 - 0", "box BLOB 1 - 0"}},
    };
    EXPECT_THAT(rows(db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY rowid"),
                ElementsAre("vault", "identities", "unlock_methods", "grants", "nodes", "media", "settings",
                            "history", "sync_deletions", "grant_cache"));
    for (const auto& [table, expected] : columns)
        EXPECT_EQ(rows(db, "SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info('" + table + "')"),
                  expected)
            << table;

    const std::map<std::string, std::vector<std::string>> foreignKeys = {
        {"unlock_methods", {"identities identity_id id CASCADE"}},
        {"grants", {"identities credential_id id CASCADE"}},
        {"media", {"nodes node_id id CASCADE"}},
        {"grant_cache", {"grants credential_id credential_id CASCADE", "grants node_id node_id CASCADE"}},
    };
    for (const char* table : OstrelDatabase::kTables) {
        auto found = foreignKeys.find(table);
        EXPECT_EQ(rows(db, std::string("SELECT \"table\", \"from\", \"to\", on_delete FROM pragma_foreign_key_list('") +
                               table + "')"),
                  found == foreignKeys.end() ? std::vector<std::string>{} : found->second)
            << table;
    }
    EXPECT_THAT(rows(db, "SELECT name, tbl_name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL"
                         " ORDER BY name"),
                ElementsAre("grants_by_node grants", "media_by_node media"));
    EXPECT_THAT(rows(db, "SELECT name FROM pragma_index_info('grants_by_node')"), ElementsAre("node_id"));
    EXPECT_THAT(rows(db, "SELECT name FROM pragma_index_info('media_by_node')"), ElementsAre("node_id"));

    // The vault table holds one row at most.
    EXPECT_THROW(db.exec("INSERT INTO vault VALUES (2, 1, 'v', x'01', 19456, 2, 1, 0, NULL, NULL)"),
                 SQLite::Exception);
}

TEST_F(OstrelDatabaseTest, ReopeningRunsOnlyThePragmasAndTheVersionRead) {
    open()->close();

    OstrelDatabase database(file());
    std::vector<std::string> statements;
    sqlite3_trace_v2(
        database.connection().getHandle(), SQLITE_TRACE_STMT,
        [](unsigned, void* context, void*, void* sql) {
            static_cast<std::vector<std::string>*>(context)->push_back(static_cast<const char*>(sql));
            return 0;
        },
        &statements);
    database.initialise();
    EXPECT_THAT(statements, ElementsAre("PRAGMA foreign_keys = ON", "PRAGMA temp_store = MEMORY",
                                       "PRAGMA cache_size = -65536", "PRAGMA user_version",
                                       "PRAGMA journal_mode = WAL"));
}

TEST_F(OstrelDatabaseTest, FolderAndFilesArePrivateToTheUser) {
    // A folder left readable by an earlier build is tightened as well.
    fs::create_directories(file().parent_path());
    fs::permissions(file().parent_path(), fs::perms(0755));
    const mode_t previous = ::umask(022);
    auto database = open();
    database->connection().exec("INSERT INTO settings VALUES ('k', 'v')");
    ::umask(previous);

    EXPECT_EQ(modeOf(file().parent_path()), fs::perms(0700));
    for (const char* name : {"vault.db", "vault.db-wal", "vault.db-shm"}) {
        ASSERT_TRUE(fs::exists(file().parent_path() / name)) << name;
        EXPECT_EQ(modeOf(file().parent_path() / name), fs::perms(0600)) << name;
    }
}

// Under a umask that leaves new folders open to everyone, every folder made on the way to
// the vault is still private from its first moment; a folder above the vault that another
// user can write to is refused with a sentence naming it, and nothing is made below it.
TEST_F(OstrelDatabaseTest, EveryFolderMadeOnTheWayIsPrivateAndAnOpenOneIsRefused) {
    const fs::path support = m_dir / "home" / "share" / "Ostrel";
    const mode_t previous = ::umask(0);
    open(support);
    ::umask(previous);
    for (const fs::path& folder : {m_dir / "home", m_dir / "home" / "share", support, support / "ostrel"})
        EXPECT_EQ(modeOf(folder), fs::perms(0700)) << folder;

    // Left open by an earlier run, or by someone else.
    fs::permissions(support, fs::perms(0777));
    try {
        open(support);
        ADD_FAILURE() << "an open folder was used";
    } catch (const UnsafeFolderError& error) {
        EXPECT_EQ(error.folder(), support);
        EXPECT_EQ(std::string(error.what()), "Ostrel will not keep your data under \"" + support.string() +
                                                 "\": another user can change that folder. Make it writable by you "
                                                 "alone, then start Ostrel again.");
    }
    fs::permissions(support, fs::perms(0755));
    fs::permissions(m_dir / "home", fs::perms(0757));
    EXPECT_THROW(open(support), UnsafeFolderError);
    // Writable by everyone but sticky, like the system's temporary folder: each entry stays
    // its owner's.
    fs::permissions(m_dir / "home", fs::perms(01777));
    EXPECT_NO_THROW(open(support));
}

TEST_F(OstrelDatabaseTest, Version9IsUpgradedInPlaceKeepingEveryRow) {
    fs::create_directories(file().parent_path());
    buildVersion9(file());

    auto database = open();
    SQLite::Database& db = database->connection();
    EXPECT_EQ(database->userVersion(), 12);
    EXPECT_THAT(rows(db, "SELECT vault_id, hex(authority_public_key), authority_pq_public_key FROM vault"),
                ElementsAre("v1 AA -"));
    EXPECT_THAT(rows(db, "SELECT id, hex(public_key), pq_public_key, sealed_pq_secret FROM identities"),
                ElementsAre("i1 02 - -"));
    EXPECT_THAT(rows(db, "SELECT * FROM unlock_methods"), ElementsAre("m1 i1 \x03 5"));
    EXPECT_THAT(rows(db, "SELECT credential_id, node_id, kind, updated_at, version FROM grants"),
                ElementsAre("i1 n1 content 6 1"));
    for (const char* table : {"nodes", "media", "settings", "history"})
        EXPECT_EQ(rows(db, std::string("SELECT count(*) FROM ") + table), std::vector<std::string>{"1"}) << table;
    // New grants take the default too.
    db.exec("INSERT INTO grants (credential_id, node_id, kind, sealed_meta) VALUES ('i1', 'n2', 'structural', x'00')");
    EXPECT_THAT(rows(db, "SELECT version FROM grants WHERE node_id = 'n2'"), ElementsAre("1"));
}

TEST_F(OstrelDatabaseTest, Version10GainsTheDeletionRecordsKeepingEveryRow) {
    fs::create_directories(file().parent_path());
    buildVersion9(file());
    {
        SQLite::Database db(file().string(), SQLite::OPEN_READWRITE);
        db.exec(
            "ALTER TABLE identities ADD COLUMN pq_public_key BLOB;"
            "ALTER TABLE identities ADD COLUMN sealed_pq_secret BLOB;"
            "ALTER TABLE vault ADD COLUMN authority_pq_public_key BLOB;"
            "ALTER TABLE grants ADD COLUMN version INTEGER NOT NULL DEFAULT 1;"
            "INSERT INTO nodes VALUES ('n2', x'09');"
            "PRAGMA user_version = 10;");
    }

    auto database = open();
    SQLite::Database& db = database->connection();
    EXPECT_EQ(database->userVersion(), 12);
    EXPECT_THAT(rows(db, "SELECT id FROM nodes ORDER BY id"), ElementsAre("n1", "n2"));
    EXPECT_THAT(rows(db, "SELECT credential_id, node_id, version FROM grants"), ElementsAre("i1 n1 1"));
    for (const char* table : {"vault", "identities", "unlock_methods", "media", "settings", "history"})
        EXPECT_EQ(rows(db, std::string("SELECT count(*) FROM ") + table), std::vector<std::string>{"1"}) << table;
    // Nothing was deleted by the upgrade itself; every delete from now on is recorded.
    EXPECT_EQ(rows(db, "SELECT count(*) FROM sync_deletions"), std::vector<std::string>{"0"});
    db.exec("DELETE FROM nodes WHERE id = 'n2'");
    db.exec("DELETE FROM identities WHERE id = 'i1'");
    EXPECT_THAT(rows(db, "SELECT kind, id FROM sync_deletions ORDER BY kind, id"), ElementsAre("i i1", "n n2", "u m1"));
    database.reset();
    // Opening again finds version 12 and changes nothing.
    EXPECT_EQ(open()->userVersion(), 12);
}

// A version-11 file (as this build's, less the grant cache) keeps every row and gains the
// cache, whose deletions sync never hears of.
TEST_F(OstrelDatabaseTest, Version11GainsTheGrantCacheKeepingEveryRow) {
    {
        auto database = open();
        SQLite::Database& db = database->connection();
        fillEveryTable(db, "kept");
        db.exec("DROP TABLE grant_cache; PRAGMA user_version = 11;");
    }
    auto database = open();
    SQLite::Database& db = database->connection();
    EXPECT_EQ(database->userVersion(), 12);
    for (const char* table : {"vault", "identities", "unlock_methods", "grants", "nodes", "media", "history"})
        EXPECT_EQ(rows(db, std::string("SELECT count(*) FROM ") + table), std::vector<std::string>{"1"}) << table;
    EXPECT_THAT(rows(db, "SELECT value FROM settings"), ElementsAre("kept"));
    db.exec("INSERT INTO grant_cache VALUES ('i1', 'n1', x'09', x'0a')");
    db.exec("DELETE FROM grant_cache");
    EXPECT_THAT(rows(db, "SELECT count(*) FROM sync_deletions"), ElementsAre("0"));
}

TEST_F(OstrelDatabaseTest, UnsupportedVersionsAreRefusedAndTheFileIsLeftAlone) {
    struct Case {
        int version;
        const char* message;
    };
    const Case cases[] = {
        {13, "This vault was written by a newer version of Ostrel (schema 13, this build understands 12)."},
        {5, "This vault uses an old layout that this version of Ostrel cannot upgrade (schema 5, this build "
            "upgrades 9 and understands 12)."},
        {1, nullptr},
        {8, nullptr},
        {-3, nullptr},
    };
    fs::create_directories(file().parent_path());
    for (const Case& c : cases) {
        fs::remove(file());
        {
            SQLite::Database db(file().string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
            db.exec("CREATE TABLE nodes (id TEXT PRIMARY KEY, payload BLOB NOT NULL);"
                    "INSERT INTO nodes VALUES ('n1', x'06');"
                    "PRAGMA user_version = " +
                    std::to_string(c.version));
        }
        const std::string before = fileBytes(file());
        try {
            open();
            ADD_FAILURE() << "schema " << c.version << " was accepted";
        } catch (const UnsupportedSchemaError& e) {
            EXPECT_EQ(e.version(), c.version);
            if (c.message) EXPECT_STREQ(e.what(), c.message);
            else EXPECT_THAT(e.what(), HasSubstr("(schema " + std::to_string(c.version) + ","));
        }
        EXPECT_EQ(fileBytes(file()), before) << c.version;
        EXPECT_FALSE(fs::exists(file().string() + "-wal")) << c.version;
    }
}

// Ends the process at the n-th COMMIT on the connection, as a power cut would.
void initialiseAndDieAtCommit(const fs::path& file, int n) {
    static int commitsLeft;
    commitsLeft = n;
    OstrelDatabase database(file);
    sqlite3_commit_hook(
        database.connection().getHandle(),
        [](void*) -> int {
            if (--commitsLeft == 0) std::_Exit(3);
            return 0;
        },
        nullptr);
    database.initialise();
    std::_Exit(0);
}

TEST_F(OstrelDatabaseTest, ACrashWhileCreatingNeverLeavesAnUnopenableFile) {
    // The child must see this fixture's folder, so it is forked, not re-run.
    GTEST_FLAG_SET(death_test_style, "fast");
    for (int n = 1; n <= 3; ++n) {
        fs::remove_all(file().parent_path());
        fs::create_directories(file().parent_path());
        EXPECT_EXIT(initialiseAndDieAtCommit(file(), n), [](int status) { return WIFEXITED(status); }, "");

        auto database = open();
        EXPECT_EQ(database->userVersion(), 12) << n;
        EXPECT_TRUE(database->connection().tableExists("history")) << n;
    }
}

TEST_F(OstrelDatabaseTest, AFailedCreationRollsBackTheSchemaAndTheVersion) {
    fs::create_directories(file().parent_path());
    {
        // A stray index makes the last CREATE INDEX fail.
        SQLite::Database db(file().string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        db.exec("CREATE TABLE stray (x); CREATE INDEX media_by_node ON stray(x)");
    }
    EXPECT_THROW(open(), UnsupportedSchemaError);
    {
        SQLite::Database db(file().string(), SQLite::OPEN_READWRITE);
        EXPECT_EQ(db.execAndGet("PRAGMA user_version").getInt(), 0);
        EXPECT_FALSE(db.tableExists("vault"));
        db.exec("DROP TABLE stray");
    }
    EXPECT_EQ(open()->userVersion(), 12);
}

// A file whose tables do not match its version (the version lost, a table gone before an
// upgrade) is refused in the program's own words, never in SQLite's, and a refused file that
// had no vault version yet is left as it was.
TEST_F(OstrelDatabaseTest, ADamagedLayoutIsRefusedInTheProgramsOwnWords) {
    struct Case {
        const char* name;
        int version;
        const char* damage;
    };
    const Case cases[] = {
        {"version lost", 0, "PRAGMA user_version = 0"},
        {"a table gone before the upgrade", 10, "DROP TABLE sync_deletions; DROP TABLE nodes; PRAGMA user_version = 10"},
        {"an upgrade already half there", 10, "PRAGMA user_version = 10"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(file().parent_path());
        open()->connection().exec(c.damage);
        const std::string before = fileBytes(file());
        try {
            open();
            ADD_FAILURE() << "the damaged file was opened";
        } catch (const UnsupportedSchemaError& e) {
            EXPECT_EQ(e.version(), c.version);
            EXPECT_EQ(std::string(e.what()), "This vault's file is damaged: its tables do not match its layout (schema " +
                                                 std::to_string(c.version) +
                                                 "), so this version of Ostrel cannot open it.");
        }
        if (c.version == 0) {
            EXPECT_EQ(fileBytes(file()), before);
        }
    }
}

TEST_F(OstrelDatabaseTest, TransactionCommitsOrRollsBackAsAWhole) {
    auto database = open();
    SQLite::Database& db = database->connection();

    database->transaction([&] { db.exec("INSERT INTO settings VALUES ('a', '1')"); });
    EXPECT_THAT(rows(db, "SELECT key FROM settings"), ElementsAre("a"));

    struct BodyError : std::runtime_error {
        using std::runtime_error::runtime_error;
    };
    EXPECT_THROW(database->transaction([&] {
        db.exec("INSERT INTO settings VALUES ('b', '2')");
        throw BodyError("stop");
    }),
                 BodyError);
    // A constraint failure mid-way rolls back the rows before it.
    EXPECT_THROW(database->transaction([&] {
        db.exec("INSERT INTO settings VALUES ('c', '3')");
        db.exec("INSERT INTO unlock_methods VALUES ('m', 'no-such-identity', x'00', 0)");
    }),
                 SQLite::Exception);
    // A nested transaction fails at its BEGIN and takes the outer one down.
    EXPECT_THROW(database->transaction([&] {
        db.exec("INSERT INTO settings VALUES ('d', '4')");
        database->transaction([] {});
    }),
                 SQLite::Exception);
    EXPECT_THAT(rows(db, "SELECT key FROM settings"), ElementsAre("a"));
    // The connection is usable afterwards.
    database->transaction([&] { db.exec("INSERT INTO settings VALUES ('e', '5')"); });
    EXPECT_THAT(rows(db, "SELECT key FROM settings ORDER BY key"), ElementsAre("a", "e"));
}

// The nodes written since a change count are told back, while the notes reach that far;
// once they do not (many writes since, or a wipe), no answer is given.
TEST_F(OstrelDatabaseTest, WrittenNodesAreToldBackWhileTheNotesReachThatFar) {
    auto database = open();
    VaultDao dao(*database);
    const std::int64_t start = database->changeCount();
    dao.writeNode({"a", Bytes{1}});
    const std::int64_t afterA = database->changeCount();
    dao.writeNode({"b", Bytes{2}});
    EXPECT_EQ(database->nodesWrittenSince(start), (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(database->nodesWrittenSince(afterA), (std::vector<std::string>{"b"}));
    EXPECT_EQ(database->nodesWrittenSince(database->changeCount()), std::vector<std::string>{});

    // In one transaction: each write still notes its node, without a wait for the disk each.
    database->transaction([&] {
        for (int i = 0; i < 5000; ++i) dao.writeNode({"n" + std::to_string(i), Bytes{3}});
    });
    EXPECT_EQ(database->nodesWrittenSince(start), std::nullopt);
    const std::int64_t late = database->changeCount();
    dao.deleteNode("n1");
    EXPECT_EQ(database->nodesWrittenSince(late), (std::vector<std::string>{"n1"}));
    database->wipe();
    EXPECT_EQ(database->nodesWrittenSince(late), std::nullopt);
}

// A refetchable commit writes the log without waiting for the disk; every other commit
// waits for it, also the one after a refetchable transaction that failed.
TEST_F(OstrelDatabaseTest, OnlyRefetchableCommitsSkipTheWaitForTheDisk) {
    test::LogSyncCounter counter;
    auto database = open();
    // The log started on the worker (see below) before the first commit counted here.
    database->waitForCheckpoints();
    SQLite::Database& db = database->connection();
    using Durability = OstrelDatabase::Durability;
    struct Case {
        const char* what;
        Durability durability;
        bool fails;
        int syncs;
    };
    const Case cases[] = {
        {"full", Durability::full, false, 1},
        {"refetchable", Durability::refetchable, false, 0},
        {"refetchable, failing", Durability::refetchable, true, 0},
        {"full after a failed refetchable", Durability::full, false, 1},
        {"full, failing", Durability::full, true, 0},
        {"refetchable after a failed full", Durability::refetchable, false, 0},
    };
    int key = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int before = counter.syncs();
        const std::string row = std::to_string(++key);
        const auto write = [&] {
            database->transaction(
                [&] {
                    db.exec("INSERT INTO settings VALUES ('" + row + "', 'v')");
                    if (c.fails) throw std::runtime_error("stop");
                },
                c.durability);
        };
        if (c.fails) {
            EXPECT_THROW(write(), std::runtime_error);
        } else {
            write();
        }
        EXPECT_EQ(counter.syncs() - before, c.syncs);
        EXPECT_THAT(rows(db, "SELECT count(*) FROM settings WHERE key = '" + row + "'"),
                    ElementsAre(c.fails ? "0" : "1"));
        // The connection's own level, for every statement outside these transactions.
        EXPECT_THAT(rows(db, "PRAGMA synchronous"), ElementsAre("2"));
    }
    // What a refetchable commit wrote is there for every other connection at once.
    SQLite::Database reader(file().string(), SQLite::OPEN_READONLY);
    EXPECT_EQ(reader.execAndGet("SELECT count(*) FROM settings").getInt(), 4);
}

// A refetchable commit's frames are synced on the checkpointing thread soon after it, so
// that the next full commit on the loop (a person's edit right after a sync or an unlock's
// grant cache) does not flush megabytes of them; a full commit leaves nothing to sync.
TEST_F(OstrelDatabaseTest, ARefetchableCommitsLogReachesTheDiskOffTheCommittingThread) {
    test::LogSyncCounter counter;
    auto database = open();
    database->waitForCheckpoints();
    SQLite::Database& db = database->connection();
    const auto syncedElsewhere = [&](const std::string& key, OstrelDatabase::Durability durability) {
        const int before = counter.syncsElsewhere();
        database->transaction([&] { db.exec("INSERT INTO settings VALUES ('" + key + "', 'v')"); }, durability);
        database->waitForCheckpoints();
        return counter.syncsElsewhere() - before;
    };
    EXPECT_EQ(syncedElsewhere("full", OstrelDatabase::Durability::full), 0);
    EXPECT_EQ(syncedElsewhere("refetchable", OstrelDatabase::Durability::refetchable), 1);
    const int before = counter.syncsElsewhere();
    database->uncountedTransaction([&] { db.exec("INSERT INTO settings VALUES ('uncounted', 'v')"); });
    database->waitForCheckpoints();
    EXPECT_EQ(counter.syncsElsewhere() - before, 1);
}

// The first commit into an empty log syncs its header before its frames: an empty log (a
// file just opened, or one whose every frame a checkpoint copied) is started on the worker,
// so that the loop's next commit, the first edit after an unlock or after a large sync,
// waits for the disk once like every other.
TEST_F(OstrelDatabaseTest, TheFirstCommitIntoAnEmptyLogWaitsForTheDiskOnce) {
    open()->close();
    test::LogSyncCounter counter;
    auto database = open();
    SQLite::Database& db = database->connection();
    const auto commitCounted = [&](const std::string& key) {
        database->waitForCheckpoints();
        const int before = counter.syncs();
        database->transaction([&] { db.exec("INSERT INTO settings VALUES ('" + key + "', 'v')"); });
        return counter.syncs() - before;
    };
    EXPECT_EQ(commitCounted("after opening"), 1);
    EXPECT_EQ(commitCounted("later"), 1);
    // Enough pages for the worker's checkpoint, which copies them all.
    database->transaction(
        [&] {
            for (int i = 0; i < 1500; ++i) {
                db.exec("INSERT INTO nodes VALUES ('n" + std::to_string(i) + "', randomblob(4000))");
            }
        },
        OstrelDatabase::Durability::refetchable);
    EXPECT_EQ(commitCounted("after a checkpoint of a large write"), 1);
    // The log's start changed no row.
    EXPECT_EQ(database->changeCount(), 1503);
    EXPECT_EQ(database->userVersion(), OstrelDatabase::kSchemaVersion);
}

// Another connection of the same file (the checkpointing one, a second process) holding a
// lock for a moment: a write here waits for it instead of failing at once with "database
// is locked".
TEST_F(OstrelDatabaseTest, AWriteWaitsForALockHeldAMomentByAnotherConnection) {
    auto database = open();
    database->waitForCheckpoints();
    SQLite::Database other(file().string(), SQLite::OPEN_READWRITE);
    other.exec("BEGIN IMMEDIATE");
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        other.exec("COMMIT");
    });
    EXPECT_NO_THROW(database->transaction([&] { database->connection().exec("INSERT INTO settings VALUES ('k', 'v')"); }));
    release.join();
    EXPECT_THAT(rows(database->connection(), "SELECT value FROM settings WHERE key = 'k'"), ElementsAre("v"));
}

// Another connection commits rows while the program runs (this device's cache of opened
// grants): a transaction that reads and then writes must not have its write refused because
// the other commit came in between. SQLite refuses such a write at once, without waiting.
TEST_F(OstrelDatabaseTest, AWriteAfterAReadIsNotRefusedForAnotherConnectionsCommitInBetween) {
    auto database = open();
    database->waitForCheckpoints();
    SQLite::Database other(file().string(), SQLite::OPEN_READWRITE);
    other.setBusyTimeout(5000);
    std::thread elsewhere;
    EXPECT_NO_THROW(database->transaction([&] {
        static_cast<void>(rows(database->connection(), "SELECT count(*) FROM settings"));
        elsewhere = std::thread([&] { other.exec("INSERT INTO settings VALUES ('other', '1')"); });
        // Time for the other connection's commit to land, were the file open to it.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        database->connection().exec("INSERT INTO settings VALUES ('own', '1')");
    }));
    elsewhere.join();
    EXPECT_THAT(rows(database->connection(), "SELECT key FROM settings ORDER BY key"), ElementsAre("other", "own"));
}

// A large write moved off the event loop holds the connection for its whole transaction:
// the loop's next statement waits for the COMMIT instead of seeing the rows written so far
// (one connection sees its own open transaction).
TEST_F(OstrelDatabaseTest, ATransactionHoldingTheConnectionIsSeenWholeFromAnotherThread) {
    auto database = open();
    ASSERT_TRUE(database->connectionHoldable());
    SQLite::Database& db = database->connection();
    const std::int64_t before = database->changeCount();
    std::promise<void> firstRow;
    std::optional<std::int64_t> after;
    std::thread writer([&] {
        after = database->transactionHoldingConnection(before, [&] {
            db.exec("INSERT INTO settings VALUES ('a', '1')");
            firstRow.set_value();
            // Time for the statement below to be under way.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            db.exec("INSERT INTO settings VALUES ('b', '2')");
        });
    });
    firstRow.get_future().wait();
    EXPECT_THAT(rows(db, "SELECT count(*) FROM settings"), ElementsAre("2"));
    writer.join();
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(*after, database->changeCount());
    EXPECT_EQ(*after, before + 2);
}

// It writes nothing over rows written after the caller read them: a change counted since, or
// a transaction of the loop's still open when the connection was taken.
TEST_F(OstrelDatabaseTest, ATransactionHoldingTheConnectionStepsBackForNewerWrites) {
    auto database = open();
    SQLite::Database& db = database->connection();
    const auto insert = [&](const std::string& key) {
        return [&db, key] { db.exec("INSERT INTO settings VALUES ('" + key + "', 'held')"); };
    };
    const std::int64_t read = database->changeCount();
    db.exec("INSERT INTO settings VALUES ('edit', 'loop')");
    EXPECT_EQ(database->transactionHoldingConnection(read, insert("stale")), std::nullopt);

    db.exec("BEGIN");
    db.exec("INSERT INTO settings VALUES ('open', 'loop')");
    db.exec("DELETE FROM settings WHERE key = 'open'");
    const std::int64_t during = database->changeCount();
    std::optional<std::int64_t> outcome = 0;
    std::thread([&] {
        try {
            outcome = database->transactionHoldingConnection(during, insert("inside"));
        } catch (const std::exception&) {
            outcome = -1;
        }
    }).join();
    EXPECT_EQ(outcome, std::nullopt);
    db.exec("COMMIT");

    EXPECT_THAT(rows(db, "SELECT key FROM settings ORDER BY key"), ElementsAre("edit"));
    // Nothing changed since: written.
    EXPECT_NE(database->transactionHoldingConnection(database->changeCount(), insert("fresh")), std::nullopt);
    EXPECT_THAT(rows(db, "SELECT key FROM settings ORDER BY key"), ElementsAre("edit", "fresh"));
}

// Readers that read the vault in parts side by side read one snapshot of it: a commit that
// came between the start of one reader's transaction and the next one's would have them read
// a secret moved from one folder to another in both folders or in neither.
TEST_F(OstrelDatabaseTest, ReadersBegunTogetherReadOneSnapshotWhateverTheWriterCommits) {
    auto database = open();
    SQLite::Database& db = database->connection();
    db.exec("INSERT INTO settings VALUES ('moves', '0')");
    const std::vector<std::shared_ptr<ReadConnection>> readers{database->openReader(), database->openReader(),
                                                               database->openReader()};
    sqlite3_mutex* writer = sqlite3_db_mutex(db.getHandle());
    ASSERT_NE(writer, nullptr);
    int commitsBetween = 0;
    std::vector<std::string> seen;
    ReadConnection::readTogether(
        readers,
        [&](const std::vector<SQLite::Database*>& connections) {
            for (SQLite::Database* connection : connections) {
                seen.push_back(rows(*connection, "SELECT value FROM settings WHERE key = 'moves'").front());
            }
        },
        [&](std::size_t) {
            // The writer, on a thread of its own, commits whenever it can have its connection.
            std::thread([&] {
                if (sqlite3_mutex_try(writer) != SQLITE_OK) return;
                db.exec("UPDATE settings SET value = value + 1 WHERE key = 'moves'");
                ++commitsBetween;
                sqlite3_mutex_leave(writer);
            }).join();
        });
    EXPECT_EQ(commitsBetween, 0);
    EXPECT_THAT(seen, ElementsAre("0", "0", "0"));

    // Once they have begun, the writer goes on, and the next read sees what it wrote.
    db.exec("UPDATE settings SET value = value + 1 WHERE key = 'moves'");
    seen.clear();
    ReadConnection::readTogether(readers, [&](const std::vector<SQLite::Database*>& connections) {
        for (SQLite::Database* connection : connections) {
            seen.push_back(rows(*connection, "SELECT value FROM settings WHERE key = 'moves'").front());
        }
    });
    EXPECT_THAT(seen, ElementsAre("1", "1", "1"));
    // A closed database's readers' gate holds nothing, and they still read together.
    database->close();
    seen.clear();
    ReadConnection::readTogether(readers, [&](const std::vector<SQLite::Database*>& connections) {
        seen.push_back(rows(*connections.back(), "SELECT value FROM settings WHERE key = 'moves'").front());
    });
    EXPECT_THAT(seen, ElementsAre("1"));
}

TEST_F(OstrelDatabaseTest, CascadesFollowTheForeignKeys) {
    auto database = open();
    SQLite::Database& db = database->connection();
    fillEveryTable(db, "x");
    db.exec("INSERT INTO identities VALUES ('i2', x'02', NULL, NULL);"
            "INSERT INTO unlock_methods VALUES ('m2', 'i2', x'03', 0);"
            "INSERT INTO grants VALUES ('i2', 'n1', 'structural', x'04', NULL, 0, 1);");

    db.exec("INSERT INTO grant_cache VALUES ('i2', 'n1', x'09', x'0a')");
    // A grant written over (as sync and every rewrite of a grant do) takes its cache entry
    // with it, as a deleted one does.
    db.exec("INSERT OR REPLACE INTO grants VALUES ('i2', 'n1', 'structural', x'05', NULL, 1, 1)");
    EXPECT_THAT(rows(db, "SELECT credential_id FROM grant_cache"), ElementsAre("i1"));
    db.exec("INSERT INTO grant_cache VALUES ('i2', 'n1', x'09', x'0a')");

    db.exec("DELETE FROM identities WHERE id = 'i1'");
    EXPECT_THAT(rows(db, "SELECT id FROM unlock_methods"), ElementsAre("m2"));
    EXPECT_THAT(rows(db, "SELECT credential_id FROM grants"), ElementsAre("i2"));
    EXPECT_THAT(rows(db, "SELECT credential_id FROM grant_cache"), ElementsAre("i2"));
    db.exec("DELETE FROM grants WHERE node_id = 'n1'");
    EXPECT_THAT(rows(db, "SELECT credential_id FROM grant_cache"), IsEmpty());
    EXPECT_THROW(db.exec("INSERT INTO grant_cache VALUES ('i2', 'n1', x'09', x'0a')"), SQLite::Exception);
    db.exec("INSERT INTO grants VALUES ('i2', 'n1', 'structural', x'04', NULL, 0, 1);");

    db.exec("DELETE FROM nodes WHERE id = 'n1'");
    EXPECT_THAT(rows(db, "SELECT id FROM media"), IsEmpty());
    EXPECT_THAT(rows(db, "SELECT node_id FROM grants"), ElementsAre("n1"));  // grants have no foreign key on nodes

    EXPECT_THROW(db.exec("INSERT INTO grants VALUES ('ghost', 'n1', 'content', x'04', NULL, 0, 1)"),
                 SQLite::Exception);
    EXPECT_THROW(db.exec("INSERT INTO media VALUES ('a2', 'ghost', 'f', 'x', 1, x'07', 'a2.bin', NULL)"),
                 SQLite::Exception);
}

TEST_F(OstrelDatabaseTest, WipeEmptiesEveryTableAndLeavesNoOldPageOnDisk) {
    const std::string marker = "wipe-me-7f3a9c2e41d8";
    auto database = open();
    SQLite::Database& db = database->connection();
    fillEveryTable(db, marker);
    EXPECT_NE(fileBytes(file().string() + "-wal").find(marker), std::string::npos);

    database->wipe();
    for (const char* table : OstrelDatabase::kTables)
        EXPECT_EQ(rows(db, std::string("SELECT count(*) FROM ") + table), std::vector<std::string>{"0"}) << table;
    EXPECT_EQ(database->userVersion(), 12);
    EXPECT_TRUE(db.tableExists("history"));
    EXPECT_THAT(rows(db, "PRAGMA secure_delete"), ElementsAre("1"));
    EXPECT_EQ(fs::file_size(file().string() + "-wal"), 0u);
    EXPECT_EQ(fileBytes(file()).find(marker), std::string::npos);
}

// Large writes go on committing while the log is folded back into the file elsewhere: the
// log file stays near the checkpoint threshold instead of holding every write, and another
// connection (as another process would) reads every committed row throughout.
TEST_F(OstrelDatabaseTest, TheLogIsCheckpointedAfterWritesAndStaysBounded) {
    auto database = open();
    SQLite::Database& db = database->connection();
    SQLite::Database reader(file().string(), SQLite::OPEN_READONLY);
    const int pageSize = db.execAndGet("PRAGMA page_size").getInt();
    constexpr int kRounds = 80;
    constexpr int kRowsPerRound = 20;
    std::uintmax_t largestLog = 0;
    for (int round = 0; round < kRounds; ++round) {
        database->transaction([&] {
            SQLite::Statement insert(db,
                                     "WITH RECURSIVE k(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM k WHERE x < ?)"
                                     " INSERT INTO nodes SELECT 'n' || ? || '-' || x, randomblob(8000) FROM k");
            insert.bind(1, kRowsPerRound - 1);
            insert.bind(2, round);
            insert.exec();
        });
        // The event loop idles between two writes.
        database->waitForCheckpoints();
        largestLog = std::max(largestLog, fs::file_size(file().string() + "-wal"));
        EXPECT_EQ(reader.execAndGet("SELECT count(*) FROM nodes").getInt(), (round + 1) * kRowsPerRound);
    }
    const std::uintmax_t written = std::uintmax_t{kRounds} * kRowsPerRound * 8000;
    EXPECT_LT(largestLog, std::uintmax_t{2} * OstrelDatabase::kCheckpointPages * pageSize) << "of " << written;
    // Most of it is in the database file itself (the rest is less than a threshold behind).
    EXPECT_GT(fs::file_size(file()), written / 2);
}

TEST_F(OstrelDatabaseTest, CloseEndsTheConnection) {
    auto database = open();
    database->close();
    EXPECT_FALSE(database->isOpen());
    EXPECT_THROW(database->connection(), std::logic_error);
    // The last connection folds the log back into the file on close.
    EXPECT_FALSE(fs::exists(file().string() + "-wal"));
}

}  // namespace
}  // namespace ostrel
