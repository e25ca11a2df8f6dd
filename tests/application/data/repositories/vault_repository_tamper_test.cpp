// A value of the wrong storage type (text, an integer, NULL) or bytes that are no sealed
// value at all, in any column that holds sealed bytes or keys, as a damaged or hand-edited
// file has it: the row it is in is lost, and the rest of the vault still unlocks and reads.
// Only the header's salt, without which no password opens anything, stops the vault, and
// then in the program's own words; nothing else escapes as an error at all.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include "application/data/history/history_crypto.h"
#include "application/data/media/encrypted_file_store.h"
#include "application/data/media/media_repository.h"
#include "crypto/primitives/crypto_errors.h"
#include "tests/application/data/repositories/repository_fixture.h"

namespace ostrel::test {
namespace {

using crypto::NodeType;

// Sets one column of the rows `where` picks to `value` (SQL), and puts the old values back
// when it goes.
class Damage {
public:
    Damage(SQLite::Database& db, std::string table, std::string column, std::string where, const std::string& value)
        : m_db(db), m_table(std::move(table)), m_column(std::move(column)), m_where(std::move(where)) {
        m_db.exec("CREATE TEMP TABLE kept AS SELECT rowid AS r, " + m_column + " AS v FROM " + m_table + " WHERE " +
                  m_where);
        EXPECT_GT(m_db.execAndGet("SELECT count(*) FROM temp.kept").getInt(), 0) << "nothing to damage";
        m_db.exec("UPDATE " + m_table + " SET " + m_column + " = " + value + " WHERE " + m_where);
    }
    ~Damage() {
        m_db.exec("UPDATE " + m_table + " SET " + m_column + " = (SELECT v FROM temp.kept WHERE r = " + m_table +
                  ".rowid) WHERE rowid IN (SELECT r FROM temp.kept)");
        m_db.exec("DROP TABLE temp.kept");
    }
    Damage(const Damage&) = delete;
    Damage& operator=(const Damage&) = delete;

private:
    SQLite::Database& m_db;
    std::string m_table;
    std::string m_column;
    std::string m_where;
};

class VaultTamperTest : public RepositoryTest {
protected:
    // Unlocks with the master password: the session, or none when the password did not
    // open the vault. An error propagates.
    std::optional<crypto::VaultSession> unlock() {
        crypto::UnlockOutcome outcome = runTask(repo->unlock(crypto::PasswordSecret(std::string(kPassword))));
        auto* success = std::get_if<crypto::UnlockSuccess>(&outcome);
        if (success == nullptr) return std::nullopt;
        return std::move(success->session);
    }

    // A file edited by hand, whose tables no longer refuse NULL anywhere: SQLite checks a
    // NOT NULL when a row is written, never when it is read, so the program meets NULL in
    // such a file wherever a column was declared.
    void dropNotNull() {
        SQLite::Database& connection = db->connection();
        connection.exec("PRAGMA writable_schema = ON");
        connection.exec("UPDATE sqlite_schema SET sql = replace(sql, ' NOT NULL', '') WHERE type = 'table'");
        connection.exec("PRAGMA writable_schema = RESET");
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

TEST_F(VaultTamperTest, ADamagedByteColumnLosesOnlyItsRow) {
    crypto::VaultSession boss = master();
    OpenNode root = rootOf(boss);
    OpenNode kept = make(boss, "kept", NodeType::secret, &root);
    OpenNode damaged = make(boss, "damaged", NodeType::secret, &root);
    crypto::VaultSession kid = addCredential("Kid");
    const std::string masterId = boss.identityId();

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

    const std::string grantOnDamaged = "credential_id = '" + masterId + "' AND node_id = '" + damaged.id + "'";
    const std::vector<std::string> everything = {root.id, kept.id, damaged.id};
    const std::vector<std::string> allButDamaged = {root.id, kept.id};

    // What the vault still does, once the column is damaged.
    const auto opensWith = [&](std::vector<std::string> shown, std::vector<std::string> lost) {
        return [&, shown = std::move(shown), lost = std::move(lost)] {
            std::optional<crypto::VaultSession> session = unlock();
            ASSERT_TRUE(session.has_value());
            expectShown(*session, shown, lost);
            repo->reads().closeSession(*session);
            session->destroy();
        };
    };
    struct Case {
        const char* table;
        const char* column;
        std::string where;
        std::function<void()> expect;
    };
    const std::vector<Case> cases = {
        {"vault", "salt", "id = 1",
         [&] {
             try {
                 unlock();
                 ADD_FAILURE() << "the vault opened without its salt";
             } catch (const RowTypeError& error) {
                 EXPECT_STREQ(error.what(), RowTypeError::kDamagedHeader);
             }
         }},
        {"vault", "authority_public_key", "id = 1", opensWith(everything, {})},
        {"vault", "authority_pq_public_key", "id = 1", opensWith(everything, {})},
        {"identities", "public_key", "id = '" + kid.identityId() + "'", opensWith(everything, {})},
        {"identities", "pq_public_key", "id = '" + masterId + "'", opensWith(everything, {})},
        {"identities", "sealed_pq_secret", "id = '" + masterId + "'", opensWith(everything, {})},
        // The master's only method is lost: its password opens nothing, and says so as a
        // wrong password would; the rest of the file still reads.
        {"unlock_methods", "wrapped_payload", "identity_id = '" + masterId + "'",
         [&] {
             EXPECT_FALSE(unlock().has_value());
             expectShown(boss, everything, {});
         }},
        // The grant's description is lost; the item itself may still open by its key.
        {"grants", "sealed_meta", grantOnDamaged, opensWith(allButDamaged, {})},
        {"grants", "sealed_key", grantOnDamaged, opensWith(allButDamaged, {damaged.id})},
        {"nodes", "payload", "id = '" + damaged.id + "'", opensWith(allButDamaged, {damaged.id})},
        // The damaged attachment is not listed, or its file key opens nothing; the other
        // attachment's key still opens.
        {"media", "wrapped_key", "id = '" + damagedMedia + "'",
         [&] {
             bool keptListed = false;
             for (const MediaAttachment& attachment : media.forNode(kept.id)) {
                 if (attachment.id == keptMedia) {
                     keptListed = true;
                     files.unwrapKey(attachment.stored(), kept.key).destroy();
                 } else {
                     EXPECT_THROW(files.unwrapKey(attachment.stored(), kept.key), crypto::DecryptionFailure);
                 }
             }
             EXPECT_TRUE(keptListed);
             opensWith(everything, {})();
         }},
        // A waveform is drawn from the sound again when it is missing or unreadable: only
        // it can be lost, never its attachment.
        {"media", "waveform", "id = '" + damagedMedia + "'",
         [&] {
             const std::vector<MediaAttachment> listed = media.forNode(kept.id);
             ASSERT_EQ(listed.size(), 2U);
             for (const MediaAttachment& attachment : listed) {
                 if (attachment.id == keptMedia) {
                     EXPECT_FALSE(attachment.waveform.has_value());
                 }
             }
         }},
        // This device's cache entry of the grant: the grant is opened from its own boxes.
        {"grant_cache", "digest", grantOnDamaged, opensWith(everything, {})},
        {"grant_cache", "box", grantOnDamaged, opensWith(everything, {})},
        {"history", "sealed", "id = '" + std::string(24, 'b') + "'",
         [&] {
             const std::vector<HistoryRecord> rows = dao.readAllHistory();
             ASSERT_EQ(rows.size(), 2U);
             EXPECT_TRUE(history.open(rows[0], hardware).has_value());
             EXPECT_FALSE(history.open(rows[1], hardware).has_value());
         }},
    };

    // The cache holds every grant the master opened.
    runTask(repo->reads().loadProfileView(boss));
    repo->reads().waitForGrantCache();

    // Every column declared BLOB in the file is in the table above.
    std::vector<std::string> covered;
    for (const Case& c : cases) covered.push_back(std::string(c.table) + "." + c.column);
    for (const char* table : OstrelDatabase::kTables) {
        SQLite::Statement info(db->connection(), std::string("PRAGMA table_info(") + table + ")");
        while (info.executeStep()) {
            if (info.getColumn(2).getString() != "BLOB") continue;
            const std::string name = std::string(table) + "." + info.getColumn(1).getString();
            EXPECT_NE(std::find(covered.begin(), covered.end(), name), covered.end()) << name << " is not tampered";
        }
    }

    // Text, an integer, NULL, and bytes too short to be any sealed value or key.
    dropNotNull();
    for (const char* value : {"'text, not bytes'", "42", "NULL", "x'00ff13'"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.table) + "." + c.column + " = " + value);
            Damage damage(db->connection(), c.table, c.column, c.where, value);
            try {
                c.expect();
            } catch (const std::exception& error) {
                ADD_FAILURE() << "escaped: " << error.what();
                EXPECT_TRUE(ownSentence(error.what())) << error.what();
            }
        }
    }
    boss.destroy();
    kid.destroy();
}

}  // namespace
}  // namespace ostrel::test
