#pragma once

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

namespace ostrel::test {

// A file under tests/data.
std::filesystem::path testDataPath(const std::string& relative);
// The parsed JSON of a file under tests/data.
nlohmann::json readTestJson(const std::string& relative);

}  // namespace ostrel::test
