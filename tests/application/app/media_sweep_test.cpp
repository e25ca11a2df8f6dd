// Imports killed part-way (after an attachment's file was written, before its row was)
// leave encrypted files no row names: the program wipes them as the vault opens, and
// keeps every file a row names and every file a transfer under way has recorded.
#include <filesystem>
#include <fstream>

#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include "application/app/ostrel_app.h"
#include "application/app/providers/providers.h"
#include "application/data/database/ostrel_database.h"
#include "application/data/media/encrypted_file_store.h"
#include "application/data/media/media_repository.h"
#include "application/router/route_paths.h"
#include "tests/application/app/app_fixture.h"
#include "tests/support/qt/widget_driver.h"

namespace ostrel::test {
namespace {

using MediaSweepTest = AppFixture;

TEST_F(MediaSweepTest, OpeningTheVaultWipesTheFilesOfImportsThatWereCutShort) {
    createVault();
    auto database = runTask(container.future(ostrelDatabaseProvider));
    auto files = runTask(container.future(encryptedFileStoreProvider));
    const std::filesystem::path folder = files->directory();
    std::filesystem::create_directories(folder);
    for (const char* name : {"cut-short", "named", "receiving"}) std::ofstream(folder / name) << "sealed";
    database->connection().exec(
        "INSERT INTO nodes VALUES ('n1', x'00');"
        "INSERT INTO media VALUES ('m1', 'n1', 'f1', 'image/png', 6, x'01', 'named', NULL);");
    SQLite::Statement pending(database->connection(), "INSERT INTO settings VALUES (?, 'receiving')");
    pending.bind(1, std::string(MediaRepository::kPendingPrefix) + "m2");
    pending.exec();

    startApp();
    ASSERT_TRUE(settlesOn(RoutePaths::kUnlock));
    // Locked, nothing is swept.
    WidgetDriver::pump();
    EXPECT_TRUE(std::filesystem::exists(folder / "cut-short"));

    unlock();
    ASSERT_TRUE(settlesOn(RoutePaths::kVault));
    EXPECT_TRUE(WidgetDriver::waitUntil([&] { return !std::filesystem::exists(folder / "cut-short"); }));
    EXPECT_TRUE(std::filesystem::exists(folder / "named"));
    EXPECT_TRUE(std::filesystem::exists(folder / "receiving"));
}

}  // namespace
}  // namespace ostrel::test
