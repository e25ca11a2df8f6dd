/*
 * Checks the list of paired devices that is kept as one JSON array in a single settings row. The
 * store is used through its own calls, while the raw row is read and written beside it to plant
 * damage and to see exactly what was saved. Damage to one element must cost only that element, and
 * a row that cannot be read as a list must never be overwritten.
 */
#include <gtest/gtest.h>

#include "application/data/database/ostrel_database.h"
#include "application/data/database/vault_dao.h"
#include "application/data/sync/settings_peer_store.h"
#include "link/base64.h"
#include "tests/support/qt/run_task.h"
#include "tests/support/temp_dir.h"

namespace ostrel::test {
namespace {

class SettingsPeerStoreTest : public ::testing::Test {
protected:
    static link::Peer peer(std::uint8_t key, const std::string& name) {
        return link::Peer{.publicKey = Bytes(32, key), .name = name};
    }
    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (const link::Peer& p : runTask(store.all())) out.push_back(p.name);
        return out;
    }
    std::optional<std::string> row() { return dao.readSetting(SettingsPeerStore::kSetting); }

    // The order matters: the database opens inside the folder, and the two members after it use
    // the database. Destruction runs backwards, so the database closes before its folder goes.
    TempDir folder;
    std::unique_ptr<OstrelDatabase> database = OstrelDatabase::open(folder.path());
    VaultDao dao{*database};
    SettingsPeerStore store{VaultDao(*database)};
};

TEST_F(SettingsPeerStoreTest, RememberFindAndForgetByKey) {
    EXPECT_TRUE(names().empty());
    runTask(store.remember(peer(1, "Phone")));
    runTask(store.remember(peer(2, "Tablet")));
    runTask(store.remember(peer(1, "Phone 2")));  // replaces and moves to the end
    EXPECT_EQ(names(), (std::vector<std::string>{"Tablet", "Phone 2"}));
    EXPECT_EQ(runTask(store.find(Bytes(32, 1)))->name, "Phone 2");
    EXPECT_FALSE(runTask(store.find(Bytes(32, 9))));
    runTask(store.forget(Bytes(32, 2)));
    runTask(store.forget(Bytes(32, 9)));
    EXPECT_EQ(names(), (std::vector<std::string>{"Phone 2"}));
    EXPECT_EQ(*row(), "[" + peer(1, "Phone 2").toJson().dump() + "]");
}

TEST_F(SettingsPeerStoreTest, DamagedRows) {
    const std::string good1 = peer(1, "Phone").toJson().dump();
    const std::string good2 = peer(2, "Tablet").toJson().dump();
    struct Row {
        const char* what;
        std::string stored;
        std::vector<std::string> listed;
        bool writable;
    };
    // In the first two rows the array itself is sound and only one element is bad, so the good
    // ones are listed and writing goes on. In the other three no list can be read at all.
    const std::vector<Row> rows = {
        {"one element not an object", "[" + good1 + ",7," + good2 + "]", {"Phone", "Tablet"}, true},
        {"one element Peer refuses", "[" + good1 + R"(,{"pk":"!!","n":"X","t":0},)" + good2 + "]", {"Phone", "Tablet"}, true},
        {"not json", "[" + good1, {}, false},
        {"not an array", good1, {}, false},
        {"nested too deep", std::string(200, '[') + std::string(200, ']'), {}, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        dao.writeSetting(SettingsPeerStore::kSetting, r.stored);
        // Listing does not throw even for an unreadable row; it comes back empty, and only the
        // writes below report the damage.
        EXPECT_EQ(names(), r.listed);
        if (!r.writable) {
            // Rewriting would lose every paired device the row still holds.
            EXPECT_THROW(runTask(store.remember(peer(3, "Laptop"))), PeerListUnreadable);
            EXPECT_THROW(runTask(store.forget(Bytes(32, 1))), PeerListUnreadable);
            EXPECT_EQ(row(), r.stored);
            continue;
        }
        runTask(store.remember(peer(3, "Laptop")));
        EXPECT_EQ(names(), (std::vector<std::string>{"Phone", "Tablet", "Laptop"}));
        // The damaged element is kept as it was.
        runTask(store.forget(Bytes(32, 3)));
        // Adding and then forgetting the laptop must restore the very same text, with the bad
        // element still between its neighbours and its members still in their stored order.
        EXPECT_EQ(row(), r.stored);
    }
}

}  // namespace
}  // namespace ostrel::test
