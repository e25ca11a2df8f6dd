#pragma once

#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// What the keystore folder's files of every system share (keystore_folder_posix.cpp,
// keystore_folder_windows.cpp).
namespace ostrel::crypto::keystore_files {

// Bytes of zeros written over a file before it is deleted, at least.
inline constexpr std::size_t kZeroOverwrite = 32;

// The environment variable's value when it is an absolute path.
std::optional<std::filesystem::path> absoluteEnv(const char* name);
// A fresh hidden name beside `fileName` for the temporary file of a replacement.
std::string temporaryName(std::string_view fileName);
// Throws std::system_error "keystore: <what>".
[[noreturn]] void fail(const std::string& what, int error = errno);

}  // namespace ostrel::crypto::keystore_files
