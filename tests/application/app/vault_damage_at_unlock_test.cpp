// A vault whose file was damaged or edited by hand, unlocked through the program's own lock
// screen and services: what the screen says is one of the program's sentences, damage is
// never counted as a wrong guess, and no row of the vault is deleted over it.
#include "application/app/providers/providers.h"
#include "application/data/database/ostrel_database.h"
#include "application/data/database/vault_dao.h"
#include "application/data/repositories/vault_repository.h"
#include "application/features/unlock/view/unlock_screen.h"
#include "application/features/vault/view/lock_button.h"
#include "application/router/route_paths.h"
#include "application/shell/session/session.h"
#include "tests/application/app/app_fixture.h"

#include <SQLiteCpp/Database.h>

#include <functional>
#include <string>
#include <vector>

namespace ostrel::app_test {

using test::runTask;

constexpr const char* kPassword = "correct horse battery staple";
constexpr const char* kPin = "2468";

class VaultDamageAtUnlock : public test::AppFixture {
protected:
    // A vault with three items and a PIN beside the password, locked.
    void makeVault() {
        createVault(kPassword);
        auto repository = runTask(container.future(vaultRepositoryProvider));
        crypto::UnlockOutcome outcome = runTask(repository->unlock(crypto::PasswordSecret{std::string(kPassword)}));
        crypto::VaultSession session = std::move(std::get<crypto::UnlockSuccess>(outcome).session);
        OpenNode root = std::move(repository->reads().roots(session).front());
        for (const char* name : {"Mail", "Bank", "Work"}) {
            repository->treeWriter().createChild(name, root, session, crypto::NodeType::secret).key.destroy();
        }
        runTask(repository->credentials().addMasterCredential(crypto::MethodKind::pin, "PIN",
                                                              crypto::PasswordSecret{std::string(kPin)}, session));
        root.key.destroy();
        repository->reads().closeSession(session);
        session.destroy();
    }

    SQLite::Database& connection() { return runTask(container.future(ostrelDatabaseProvider))->connection(); }

    // The rows of every table.
    std::vector<int> rowCounts() {
        std::vector<int> counts;
        for (const char* table : OstrelDatabase::kTables) {
            counts.push_back(connection().execAndGet(std::string("SELECT count(*) FROM ") + table).getInt());
        }
        return counts;
    }

    UnlockScreen* unlockScreen() { return qobject_cast<UnlockScreen*>(app->router().currentPage()); }

    // Types the code at the lock screen; true when the vault opened (and is locked again).
    bool submit(const char* code) {
        UnlockScreen* screen = unlockScreen();
        if (screen == nullptr) {
            ADD_FAILURE() << "the lock screen is not shown";
            return false;
        }
        runTask(screen->unlock().submitPassword(QString::fromUtf8(code)));
        if (!container.read(sessionProvider)->isOpen()) return false;
        EXPECT_TRUE(settlesOn(RoutePaths::kVault));
        if (VaultScreen* vault = vaultScreen()) test::WidgetDriver::click(vault->lockButton());
        EXPECT_TRUE(settlesOn(RoutePaths::kUnlock));
        return true;
    }

    std::optional<QString> shownError() { return unlockScreen()->unlock().state().error; }
    std::int64_t failures() { return unlockScreen()->unlock().policy().failures(); }
};

TEST_F(VaultDamageAtUnlock, DamageIsSaidInTheProgramsWordsNeverCountedAsAGuessAndDeletesNothing) {
    makeVault();
    startApp();
    ASSERT_TRUE(settlesOn(RoutePaths::kUnlock));
    const QString damage = QString::fromUtf8(RowTypeError::kDamagedRow);

    // On a sound vault a wrong code is a guess, and the right one clears the count.
    EXPECT_FALSE(submit("wrong"));
    EXPECT_EQ(failures(), 1);
    EXPECT_TRUE(submit(kPassword));
    EXPECT_EQ(failures(), 0);
    // An open writes this device's caches and settings: counted from here on.
    const std::vector<int> before = rowCounts();
    const auto nothingDeleted = [&] {
        const std::vector<int> after = rowCounts();
        for (std::size_t i = 0; i < after.size(); ++i) {
            EXPECT_GE(after[i], before[i]) << "a row of " << OstrelDatabase::kTables[i] << " was deleted";
        }
    };

    // Another vault's identity key, well formed but not this secret key's.
    const std::string otherKey = "x'" + std::string(64, 'a') + "'";
    struct Case {
        std::string table;
        std::string column;
        std::string where;  // picks the master's row, or the PIN's
        std::string value;
        bool passwordOpens;
        bool pinOpens;
    };
    const std::string master = "rowid = (SELECT min(rowid) FROM unlock_methods)";
    const std::string pin = "rowid = (SELECT max(rowid) FROM unlock_methods)";
    const std::string masterIdentity = "id = (SELECT identity_id FROM unlock_methods WHERE " + master + ")";
    std::vector<Case> cases;
    // The master's public key: refused as damage in every form (before, every item was
    // deleted by the repair after the first load).
    for (const std::string value : {"'text, not bytes'", "42", "NULL", "x'00ff13'", "zeroblob(16777216)", otherKey.c_str()}) {
        cases.push_back({"identities", "public_key", masterIdentity, value, false, false});
    }
    // A weakened key derivation: said as damage, not in the key derivation's words.
    cases.push_back({"vault", "kdf_memory_kib", "id = 1", "7", false, false});
    cases.push_back({"vault", "kdf_iterations", "id = 1", "'two'", false, false});
    // The PIN's stamp: both still open. Its id or box: the password still opens.
    cases.push_back({"unlock_methods", "updated_at", pin, "'soon'", true, true});
    cases.push_back({"unlock_methods", "id", pin, "'pin'", true, false});
    cases.push_back({"unlock_methods", "wrapped_payload", pin, "x'00ff13'", true, false});
    cases.push_back({"unlock_methods", "identity_id", pin, "42", true, false});
    // The password's own row: the PIN still opens.
    cases.push_back({"unlock_methods", "id", master, "42", false, true});
    cases.push_back({"unlock_methods", "wrapped_payload", master, "NULL", false, true});

    // A file edited by hand: no NOT NULL nor reference is checked any more.
    connection().exec("PRAGMA foreign_keys = OFF");
    connection().exec("PRAGMA writable_schema = ON");
    connection().exec("UPDATE sqlite_schema SET sql = replace(sql, ' NOT NULL', '') WHERE type = 'table'");
    connection().exec("PRAGMA writable_schema = RESET");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table + "." + c.column + " = " + c.value.substr(0, 40) + " where " + c.where);
        connection().exec("CREATE TEMP TABLE kept AS SELECT rowid AS r, " + c.column + " AS v FROM " + c.table +
                          " WHERE " + c.where);
        connection().exec("UPDATE " + c.table + " SET " + c.column + " = " + c.value +
                          " WHERE rowid IN (SELECT r FROM temp.kept)");
        for (const auto& [code, opens] : {std::pair{kPassword, c.passwordOpens}, std::pair{kPin, c.pinOpens}}) {
            SCOPED_TRACE(code);
            EXPECT_EQ(submit(code), opens);
            if (!opens) {
                EXPECT_EQ(shownError(), damage);
            }
            EXPECT_EQ(failures(), 0) << "damage counted as a guess";
        }
        nothingDeleted();
        connection().exec("UPDATE " + c.table + " SET " + c.column + " = (SELECT v FROM temp.kept WHERE r = " +
                          c.table + ".rowid) WHERE rowid IN (SELECT r FROM temp.kept)");
        connection().exec("DROP TABLE temp.kept");
    }
    // Mended by hand, the vault opens with every item.
    EXPECT_TRUE(submit(kPassword));
    nothingDeleted();
}

}  // namespace ostrel::app_test
