#pragma once

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "application/data/database/ostrel_database.h"

namespace ostrel::fuzz {

// A vault database in a folder of its own, made on first use and removed when the program
// ends (libFuzzer ends with exit(), so the destructor runs). Nothing here must survive a
// crash, and waiting for the disk on every row would leave the few seconds of fuzzing only
// a few hundred inputs.
inline OstrelDatabase& database(const char* name) {
    struct FuzzDatabase {
        explicit FuzzDatabase(const char* name) {
            std::string pattern =
                (std::filesystem::temp_directory_path() / (std::string("ostrel-fuzz-") + name + "-XXXXXX")).string();
            if (::mkdtemp(pattern.data()) == nullptr) std::abort();
            folder = pattern;
            db = OstrelDatabase::open(folder);
            db->connection().exec("PRAGMA synchronous = OFF");
        }
        ~FuzzDatabase() {
            db.reset();
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        }
        std::filesystem::path folder;
        std::unique_ptr<OstrelDatabase> db;
    };
    static FuzzDatabase fuzzDatabase(name);
    return *fuzzDatabase.db;
}

}  // namespace ostrel::fuzz
