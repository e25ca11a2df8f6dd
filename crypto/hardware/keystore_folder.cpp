#include "crypto/hardware/keystore_folder.h"

#include "crypto/hardware/keystore_files.h"

#include <cstdlib>
#include <random>
#include <system_error>
#include <utility>

namespace ostrel::crypto {

namespace fs = std::filesystem;

namespace keystore_files {

std::optional<fs::path> absoluteEnv(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    fs::path path(value);
    if (!path.is_absolute()) return std::nullopt;
    return path;
}

std::string temporaryName(std::string_view fileName) {
    static std::random_device device;
    return "." + std::string(fileName) + ".tmp-" + std::to_string(device()) + std::to_string(device());
}

void fail(const std::string& what, int error) {
    throw std::system_error(error, std::generic_category(), "keystore: " + what);
}

}  // namespace keystore_files

KeystoreFolder::KeystoreFolder(fs::path dataHome)
    : m_dataHome(std::move(dataHome)), m_path(m_dataHome / "Ostrel" / "keystore") {}

bool KeystoreFolder::removeAll() const {
    std::error_code error;
    fs::remove_all(m_path, error);
    if (error) return false;
    // The program's own data folder goes too once nothing else is left in it; a folder
    // something else still uses stays, and that is no failure.
    fs::remove(m_path.parent_path(), error);
    return true;
}

}  // namespace ostrel::crypto
