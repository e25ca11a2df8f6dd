// A value of the wrong storage type (text, an integer, a real, NULL, bytes) or of the wrong
// content (bytes too short or far too long to be any sealed value, another item's value,
// another vault's) in any column of any table, as a damaged or hand-edited file has it: the
// row it is in is lost, and the rest of the vault still unlocks and reads. What stops the
// vault (its header, the master's own method or identity) stops it as damage, in the
// program's own words, never as a wrong guess; no repair deletes a row over it.
#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include "application/core/clock.h"
#include "application/data/history/history_crypto.h"
#include "application/data/merge/deletion_log.h"
#include "application/data/media/encrypted_file_store.h"
#include "application/data/media/media_repository.h"
#include "crypto/primitives/crypto_errors.h"
#include "tests/application/data/repositories/repository_fixture.h"

namespace ostrel::test {
namespace {

using crypto::NodeType;

// Sets one column of the rows `where` picks to `value` (SQL, which may read temp.kept, the
// rows picked), and puts the old values back when it goes. A value the table refuses (a
// key taken by another row, a CHECK) is not stored: applied() is false.
class Damage {
public:
    Damage(SQLite::Database& db, std::string table, std::string column, const std::string& where,
           const std::string& value)
        : m_db(db), m_table(std::move(table)), m_column(std::move(column)) {
        m_db.exec("CREATE TEMP TABLE kept AS SELECT rowid AS r, " + m_column + " AS v FROM " + m_table + " WHERE " +
                  where);
        EXPECT_GT(m_db.execAndGet("SELECT count(*) FROM temp.kept").getInt(), 0) << "nothing to damage";
        try {
            m_db.exec("UPDATE " + m_table + " SET " + m_column + " = " + value +
                      " WHERE rowid IN (SELECT r FROM temp.kept)");
            m_applied = true;
        } catch (const SQLite::Exception&) {
            m_applied = false;
        }
    }
    // The program may have written a row in the damaged one's place meanwhile (this
    // device's cache of a grant it could not find): the old row replaces it.
    ~Damage() {
        try {
            if (m_applied) {
                m_db.exec("UPDATE OR REPLACE " + m_table + " SET " + m_column + " = (SELECT v FROM temp.kept WHERE r = " +
                          m_table + ".rowid) WHERE rowid IN (SELECT r FROM temp.kept)");
            }
            m_db.exec("DROP TABLE temp.kept");
        } catch (const SQLite::Exception& error) {
            ADD_FAILURE() << "could not undo the damage: " << error.what();
        }
    }
    Damage(const Damage&) = delete;
    Damage& operator=(const Damage&) = delete;
    bool applied() const { return m_applied; }

private:
    SQLite::Database& m_db;
    std::string m_table;
    std::string m_column;
    bool m_applied = false;
};

class VaultTamperTest : public RepositoryTest {
protected:
    // Unlocks with the code (the master password unless said): the session, or none when the
    // code did not open the vault. An error propagates.
    std::optional<crypto::VaultSession> unlock(const std::string& code = kPassword) {
        crypto::UnlockOutcome outcome = runTask(repo->unlock(crypto::PasswordSecret(code)));
        auto* success = std::get_if<crypto::UnlockSuccess>(&outcome);
        if (success == nullptr) return std::nullopt;
        return std::move(success->session);
    }

    // A file edited by hand, whose tables no longer refuse NULL anywhere nor check their
    // references: SQLite checks a NOT NULL when a row is written, never when it is read, so
    // the program meets NULL in such a file wherever a column was declared.
    void dropNotNull() {
        SQLite::Database& connection = db->connection();
        connection.exec("PRAGMA foreign_keys = OFF");
        connection.exec("PRAGMA writable_schema = ON");
        connection.exec("UPDATE sqlite_schema SET sql = replace(sql, ' NOT NULL', '') WHERE type = 'table'");
        connection.exec("PRAGMA writable_schema = RESET");
    }

    // The rows of every table, in the order of kTables: no repair may delete one over a
    // damaged value.
    std::vector<int> rowCounts() {
        std::vector<int> counts;
        for (const char* table : OstrelDatabase::kTables) {
            counts.push_back(db->connection().execAndGet(std::string("SELECT count(*) FROM ") + table).getInt());
        }
        return counts;
    }

    // Which of the nodes the session's views show, built and loaded.
    void expectShown(const crypto::VaultSession& session, const std::vector<std::string>& shown,
                     const std::vector<std::string>& lost) {
        const ProfileView built = repo->reads().buildProfileView(session);
        const ProfileView loaded = runTask(repo->reads().loadProfileView(session));
        for (const ProfileView* view : {&built, &loaded}) {
            for (const std::string& id : shown) EXPECT_NE(view->find(id), nullptr) << id;
            for (const std::string& id : lost) EXPECT_EQ(view->find(id), nullptr) << id;
        }
    }
};

// An error that reaches the screen is one of the program's own sentences, never SQLite's or
// the row mapper's words.
bool ownSentence(const std::string& text) {
    return text == RowTypeError::kDamagedHeader || text.rfind(RowTypeError::kDamagedRow, 0) == 0;
}

TEST_F(VaultTamperTest, ADamagedColumnLosesOnlyItsRow) {
    crypto::VaultSession boss = master();
    OpenNode root = rootOf(boss);
    OpenNode kept = make(boss, "kept", NodeType::secret, &root);
    OpenNode damaged = make(boss, "damaged", NodeType::secret, &root);
    crypto::VaultSession kid = addCredential("Kid");
    const std::string masterId = boss.identityId();

    // The kid's PIN, a second unlock method beside the master's password.
    const std::optional<crypto::VaultHeader> header = dao.readHeader();
    ASSERT_TRUE(header.has_value());
    const std::string kidPin = "2468";
    dao.writeMethod(vaultCrypto.addMethod(*header, kid.identityId(), crypto::MethodKind::pin, wall(), kid.payload(),
                                          crypto::PasswordSecret(kidPin)));

    // Two attachments on the kept item, one of them with a waveform.
    Bytes container;
    const std::string keptMedia = attach(kept, Bytes{1, 2, 3}, container);
    const std::string damagedMedia = attach(kept, Bytes{4, 5, 6}, container);
    db->connection().exec("UPDATE media SET waveform = x'0102' WHERE id = '" + damagedMedia + "'");
    EncryptedFileStore files(dir.path() / "media", backend);
    MediaRepository media(*db, files, backend);

    // Two history rows.
    HistoryCrypto history(backend);
    const crypto::SecureBytes hardware = crypto::SecureBytes::take(backend.randomBytes(32));
    HistoryEvent event;
    event.id = std::string(24, 'a');
    dao.writeHistory(history.seal(event, hardware));
    event.id = std::string(24, 'b');
    dao.writeHistory(history.seal(event, hardware));

    // Two records of deleted items, and a setting of the tree's own.
    for (const char* name : {"gone", "gone too"}) dao.deleteNode(make(boss, name, NodeType::secret, &root).id);
    dao.writeSetting("vault.sort", "name");

    // Another vault, whose rows are swapped in below.
    TempDir otherDir;
    {
        auto otherDb = OstrelDatabase::open(otherDir.path());
        crypto::test::FakeHardwareSecret otherSecret;
        crypto::VaultCrypto otherCrypto{backend, otherSecret, wallClockOf(systemClock())};
        VaultRepository other(otherCrypto, VaultDao(*otherDb), *otherDb, wall.asFunction());
        runTask(other.createVault(std::string(kPassword))).destroy();
    }
    db->connection().exec("ATTACH DATABASE '" + OstrelDatabase::pathIn(otherDir.path()).string() + "' AS other");

    const std::string grantOnDamaged = "credential_id = '" + masterId + "' AND node_id = '" + damaged.id + "'";
    const std::string masterRow = "id = '" + masterId + "'";
    const std::string masterMethod = "identity_id = '" + masterId + "'";
    const std::string kidMethod = "identity_id = '" + kid.identityId() + "'";
    const std::vector<std::string> everything = {root.id, kept.id, damaged.id};
    const std::vector<std::string> allButDamaged = {root.id, kept.id};

    // Whether the value in place is well formed, only not this row's own (another item's or
    // another vault's): such a box or salt cannot be told from the right one before it
    // opens, so the secret may read as wrong.
    bool swapped = false;
    // What the vault still does, once the column is damaged. An opened vault runs the
    // repair of a first load.
    const auto opensWith = [&](std::vector<std::string> shown, std::vector<std::string> lost) {
        return [&, shown = std::move(shown), lost = std::move(lost)] {
            std::optional<crypto::VaultSession> session = unlock();
            ASSERT_TRUE(session.has_value());
            expectShown(*session, shown, lost);
            repo->repairs().purgeLocallyUnopenable(*session);
            repo->reads().closeSession(*session);
            session->destroy();
        };
    };
    // Refused as damage, never taken for a wrong guess.
    const auto refusedFor = [&](std::string code) {
        return [&, code] {
            try {
                std::optional<crypto::VaultSession> session = unlock(code);
                if (session) {
                    ADD_FAILURE() << "opened";
                    session->destroy();
                } else {
                    EXPECT_TRUE(swapped) << "damage taken for a wrong guess";
                }
            } catch (const RowTypeError& error) {
                EXPECT_TRUE(ownSentence(error.what())) << error.what();
            }
        };
    };
    const auto refused = refusedFor(kPassword);
    // The kid's PIN still opens the kid.
    const auto kidOpens = [&] {
        std::optional<crypto::VaultSession> session = unlock(kidPin);
        ASSERT_TRUE(session.has_value());
        EXPECT_EQ(session->identityId(), kid.identityId());
        session->destroy();
    };
    const auto both = [](std::function<void()> first, std::function<void()> second) {
        return [first = std::move(first), second = std::move(second)] {
            first();
            second();
        };
    };
    // Every record of a deleted item is read but one whose value is not of its column's type.
    const auto deletionsRead = [&] {
        const bool wellTyped =
            db->connection()
                .execAndGet("SELECT typeof(kind) = 'text' AND typeof(id) = 'text' AND typeof(at) = 'integer'"
                            " FROM sync_deletions WHERE rowid IN (SELECT r FROM temp.kept)")
                .getInt() == 1;
        EXPECT_EQ(DeletionLog(*db).readAll().size(), wellTyped ? 2U : 1U);
        opensWith(everything, {})();
    };
    // The header: opens with everything, or is refused as damage.
    const auto opensOrRefused = [&] {
        try {
            std::optional<crypto::VaultSession> session = unlock();
            ASSERT_TRUE(session.has_value()) << "damage taken for a wrong guess";
            expectShown(*session, everything, {});
            repo->repairs().purgeLocallyUnopenable(*session);
            repo->reads().closeSession(*session);
            session->destroy();
        } catch (const RowTypeError& error) {
            EXPECT_TRUE(ownSentence(error.what())) << error.what();
        }
    };
    // The damaged attachment is not listed, or its file key opens nothing; the other is
    // listed, everywhere, and its key opens.
    const auto keptAttachmentOpens = [&] {
        for (const std::vector<MediaAttachment>& listed : {media.forNode(kept.id), media.all()}) {
            bool keptListed = false;
            for (const MediaAttachment& attachment : listed) {
                if (attachment.id != keptMedia) continue;
                keptListed = true;
                files.unwrapKey(attachment.stored(), kept.key).destroy();
            }
            EXPECT_TRUE(keptListed);
        }
        opensWith(everything, {})();
    };
    struct Case {
        const char* table;
        const char* column;
        std::string where;
        std::function<void()> expect;
    };
    const std::vector<Case> cases = {
        // Without its own salt no password opens the vault.
        {"vault", "salt", "id = 1", refused},
        {"vault", "id", "id = 1", opensOrRefused},
        {"vault", "schema_version", "id = 1", opensOrRefused},
        {"vault", "vault_id", "id = 1", opensOrRefused},
        {"vault", "kdf_memory_kib", "id = 1", opensOrRefused},
        {"vault", "kdf_iterations", "id = 1", opensOrRefused},
        {"vault", "kdf_parallelism", "id = 1", opensOrRefused},
        {"vault", "created_at", "id = 1", opensOrRefused},
        {"vault", "authority_public_key", "id = 1", opensWith(everything, {})},
        {"vault", "authority_pq_public_key", "id = 1", opensWith(everything, {})},
        // The master's own identity: its secret key no longer meets its public key.
        {"identities", "id", masterRow, refused},
        {"identities", "public_key", masterRow, refused},
        {"identities", "public_key", "id = '" + kid.identityId() + "'", opensWith(everything, {})},
        {"identities", "pq_public_key", masterRow, opensWith(everything, {})},
        {"identities", "sealed_pq_secret", masterRow, opensWith(everything, {})},
        // The master's only method is lost: its password opens nothing, said as damage.
        {"unlock_methods", "id", masterMethod, refused},
        {"unlock_methods", "identity_id", masterMethod, refused},
        {"unlock_methods", "wrapped_payload", masterMethod, refused},
        // Its stamp is not needed to open it.
        {"unlock_methods", "updated_at", masterMethod, both(opensWith(everything, {}), kidOpens)},
        // The kid's PIN is lost (refused as damage), never the master's password.
        {"unlock_methods", "id", kidMethod, both(opensWith(everything, {}), refusedFor(kidPin))},
        {"unlock_methods", "identity_id", kidMethod, both(opensWith(everything, {}), refusedFor(kidPin))},
        {"unlock_methods", "wrapped_payload", kidMethod, both(opensWith(everything, {}), refusedFor(kidPin))},
        {"unlock_methods", "updated_at", kidMethod, both(opensWith(everything, {}), kidOpens)},
        // The grant (or its description) is lost; the item may still open by another way.
        {"grants", "credential_id", grantOnDamaged, opensWith(allButDamaged, {})},
        {"grants", "node_id", grantOnDamaged, opensWith(allButDamaged, {})},
        {"grants", "kind", grantOnDamaged, opensWith(allButDamaged, {})},
        {"grants", "sealed_meta", grantOnDamaged, opensWith(allButDamaged, {})},
        {"grants", "sealed_key", grantOnDamaged, opensWith(allButDamaged, {})},
        {"grants", "updated_at", grantOnDamaged, opensWith(allButDamaged, {})},
        {"grants", "version", grantOnDamaged, opensWith(allButDamaged, {})},
        {"nodes", "id", "id = '" + damaged.id + "'", opensWith(allButDamaged, {damaged.id})},
        {"nodes", "payload", "id = '" + damaged.id + "'", opensWith(allButDamaged, {damaged.id})},
        {"media", "id", "id = '" + damagedMedia + "'", keptAttachmentOpens},
        {"media", "node_id", "id = '" + damagedMedia + "'", keptAttachmentOpens},
        {"media", "field_id", "id = '" + damagedMedia + "'", keptAttachmentOpens},
        {"media", "mime", "id = '" + damagedMedia + "'", keptAttachmentOpens},
        {"media", "byte_length", "id = '" + damagedMedia + "'", keptAttachmentOpens},
        {"media", "wrapped_key", "id = '" + damagedMedia + "'", keptAttachmentOpens},
        {"media", "file_name", "id = '" + damagedMedia + "'", keptAttachmentOpens},
        // A waveform is drawn from the sound again when it is missing or unreadable: only
        // it can be lost, never its attachment.
        {"media", "waveform", "id = '" + damagedMedia + "'",
         [&] {
             const std::vector<MediaAttachment> listed = media.forNode(kept.id);
             EXPECT_EQ(listed.size(), 2U);
             keptAttachmentOpens();
         }},
        {"settings", "key", "key = 'vault.sort'", opensWith(everything, {})},
        {"settings", "value", "key = 'vault.sort'",
         [&] {
             const std::optional<std::string> sort = dao.readSetting("vault.sort");
             EXPECT_TRUE(!sort || !sort->empty() || swapped);
             opensWith(everything, {})();
         }},
        {"history", "id", "id = '" + std::string(24, 'b') + "'",
         [&] {
             const std::vector<HistoryRecord> rows = dao.readAllHistory();
             ASSERT_FALSE(rows.empty());
             EXPECT_TRUE(history.open(rows.front(), hardware).has_value());
         }},
        {"history", "sealed", "id = '" + std::string(24, 'b') + "'",
         [&] {
             const std::vector<HistoryRecord> rows = dao.readAllHistory();
             ASSERT_EQ(rows.size(), 2U);
             EXPECT_TRUE(history.open(rows[0], hardware).has_value());
             EXPECT_FALSE(history.open(rows[1], hardware).has_value() && !swapped);
         }},
        // This device's cache entry of the grant: the grant is opened from its own boxes.
        {"grant_cache", "credential_id", grantOnDamaged, opensWith(everything, {})},
        {"grant_cache", "node_id", grantOnDamaged, opensWith(everything, {})},
        {"grant_cache", "digest", grantOnDamaged, opensWith(everything, {})},
        {"grant_cache", "box", grantOnDamaged, opensWith(everything, {})},
        {"sync_deletions", "kind", "rowid = (SELECT min(rowid) FROM sync_deletions)", deletionsRead},
        {"sync_deletions", "id", "rowid = (SELECT min(rowid) FROM sync_deletions)", deletionsRead},
        {"sync_deletions", "at", "rowid = (SELECT min(rowid) FROM sync_deletions)", deletionsRead},
    };

    // The cache holds every grant the master opened.
    runTask(repo->reads().loadProfileView(boss));
    repo->reads().waitForGrantCache();

    // Every column of every table is in the table above.
    std::vector<std::string> covered;
    for (const Case& c : cases) covered.push_back(std::string(c.table) + "." + c.column);
    for (const char* table : OstrelDatabase::kTables) {
        SQLite::Statement info(db->connection(), std::string("PRAGMA table_info(") + table + ")");
        while (info.executeStep()) {
            const std::string name = std::string(table) + "." + info.getColumn(1).getString();
            EXPECT_NE(std::find(covered.begin(), covered.end(), name), covered.end()) << name << " is not tampered";
        }
    }

    // Each storage type, bytes too short and far too long to be any sealed value, and the
    // same column of another item's row and of another vault's.
    struct Value {
        std::string sql;
        bool wellFormed = false;
    };
    const auto fromAnotherRow = [](const Case& c) {
        return Value{std::string("(SELECT x.") + c.column + " FROM main." + c.table +
                         " x WHERE x.rowid NOT IN (SELECT r FROM temp.kept) ORDER BY x.rowid LIMIT 1)",
                     true};
    };
    const auto fromAnotherVault = [](const Case& c) {
        return Value{std::string("(SELECT x.") + c.column + " FROM other." + c.table + " x ORDER BY x.rowid LIMIT 1)",
                     true};
    };
    dropNotNull();
    const std::vector<int> before = rowCounts();
    for (const Case& c : cases) {
        std::vector<Value> values = {{"'text, not bytes'"}, {"42"},           {"4.5"}, {"NULL"}, {"x'00ff13'"},
                                     {"zeroblob(16777216)"}, fromAnotherRow(c), fromAnotherVault(c)};
        for (const Value& value : values) {
            SCOPED_TRACE(std::string(c.table) + "." + c.column + " = " + value.sql);
            Damage damage(db->connection(), c.table, c.column, c.where, value.sql);
            if (!damage.applied()) continue;
            swapped = value.wellFormed;
            try {
                c.expect();
            } catch (const std::exception& error) {
                ADD_FAILURE() << "escaped: " << error.what();
            }
            const std::vector<int> after = rowCounts();
            for (std::size_t i = 0; i < after.size(); ++i) {
                EXPECT_GE(after[i], before[i]) << "a row of " << OstrelDatabase::kTables[i] << " was deleted";
            }
        }
    }
    boss.destroy();
    kid.destroy();
}

}  // namespace
}  // namespace ostrel::test
