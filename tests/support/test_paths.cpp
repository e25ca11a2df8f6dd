/*
 * Finds test data under a folder fixed at build time and parses its JSON.
 */
#include "tests/support/test_paths.h"

#include <fstream>
#include <stdexcept>

namespace ostrel::test {

std::filesystem::path testDataPath(const std::string& relative) {
    return std::filesystem::path(OSTREL_TEST_DATA_DIR) / relative;
}

nlohmann::json readTestJson(const std::string& relative) {
    std::ifstream in(testDataPath(relative));
    // Names the absent file here, rather than leaving a bare parse error.
    if (!in) throw std::runtime_error("missing test data: " + relative);
    return nlohmann::json::parse(in);
}

}  // namespace ostrel::test
