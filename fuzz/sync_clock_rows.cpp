// The clock's settings rows: "sync.hlc" and "sync.hlc.typed", whatever they hold. Reading
// them never fails and never crashes, the stamps given after are strictly increasing, and a
// peer's reading of a clock a day apart leaves them so.
// The input is split at the first newline into the values of the two rows.
// fuzz-sources: application/data/repositories/repository_clock.cpp application/data/merge/clock_agreement.cpp
// fuzz-sources: application/data/merge/hlc.cpp application/data/database/vault_dao.cpp
// fuzz-sources: application/data/database/ostrel_database.cpp application/data/database/wal_checkpointer.cpp
// fuzz-sources: application/data/database/read_connection.cpp application/data/files/private_files.cpp
// fuzz-sources: application/core/log_categories.cpp
// fuzz-links: SQLiteCpp Qt6::Core
#include <limits>
#include <string>

#include "application/data/repositories/repository_clock.h"
#include "fuzz/fuzz_database.h"
#include "fuzz/fuzz_support.h"

using namespace ostrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    OstrelDatabase& db = fuzz::database("clock");
    db.connection().exec("DELETE FROM settings");
    const std::string_view text = fuzz::textOf(data, size);
    const std::size_t gap = text.find('\n');
    VaultDao dao(db);
    dao.writeSetting(RepositoryClock::kSetting, std::string(text.substr(0, gap)));
    if (gap != std::string_view::npos) dao.writeSetting(RepositoryClock::kTypedSetting, std::string(text.substr(gap + 1)));

    constexpr std::int64_t kWall = 1'700'000'000'000;
    RepositoryClock clock(dao, db, [] { return kWall; });
    const std::int64_t before = clock.current();
    const std::int64_t first = clock.nextStamp();
    fuzz::require(first > before || first == std::numeric_limits<std::int64_t>::max());
    clock.notePeerClock("peer", kWall + 24 * 3'600'000LL, first, kWall);
    const std::int64_t second = clock.nextStamp();
    fuzz::require(second > first || second == std::numeric_limits<std::int64_t>::max());
    return 0;
}
