#include "application/data/database/vault_dao.h"

#include <string>
#include <vector>

#include <SQLiteCpp/Statement.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace ostrel {
namespace {

using ::testing::ElementsAre;

class VaultDaoTest : public ::testing::Test {
protected:
    test::TempDir m_dir;
    std::unique_ptr<OstrelDatabase> m_db = OstrelDatabase::open(m_dir.path());
    VaultDao m_dao{*m_db};
};

TEST_F(VaultDaoTest, SettingsKeepTheEmptyTextApartFromAMissingRow) {
    EXPECT_EQ(m_dao.readSetting("ui.accent"), std::nullopt);
    m_dao.writeSetting("ui.accent", "");
    EXPECT_EQ(m_dao.readSetting("ui.accent"), "");
    m_dao.writeSetting("ui.accent", "sea");
    EXPECT_EQ(m_dao.readSetting("ui.accent"), "sea");
}

TEST_F(VaultDaoTest, HistoryKeepsTheFirstRowOfAnIdAndTheNewest500) {
    m_dao.writeHistory({"h0", {1, 2}});
    m_dao.writeHistory({"h0", {9}});
    m_dao.writeHistory({"h-empty", {}});
    EXPECT_THAT(m_dao.readAllHistory(), ElementsAre(HistoryRecord{"h0", {1, 2}}, HistoryRecord{"h-empty", {}}));

    m_db->transaction([&] {
        for (int i = 1; i < 500; ++i) m_dao.writeHistory({"h" + std::to_string(i), {}});
    });
    m_dao.pruneHistory();  // 501 rows: the oldest goes
    std::vector<HistoryRecord> kept = m_dao.readAllHistory();
    ASSERT_EQ(kept.size(), 500u);
    EXPECT_EQ(kept.front().id, "h-empty");
    EXPECT_EQ(kept.back().id, "h499");
    m_dao.pruneHistory();
    EXPECT_EQ(m_dao.readAllHistory().size(), 500u);
}

TEST_F(VaultDaoTest, RowsOfTheWrongStorageTypeFailTheRead) {
    m_db->connection().exec("INSERT INTO history VALUES ('h1', 'text, not bytes')");
    EXPECT_THROW(m_dao.readAllHistory(), RowTypeError);
}

}  // namespace
}  // namespace ostrel
