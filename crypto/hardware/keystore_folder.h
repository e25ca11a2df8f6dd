#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "crypto/primitives/bytes.h"

namespace ostrel::crypto {

// There is no private per-user data folder to keep the keystore in. The keystore never
// falls back to a shared folder such as the temporary directory.
class KeystoreUnavailable : public std::runtime_error {
public:
    static constexpr const char* kMessage = "no private data folder for the keystore";
    KeystoreUnavailable() : std::runtime_error(kMessage) {}
};

// The folder "Ostrel/keystore" under the user's private data folder, holding one file per
// keystore entry. The folder (with missing parents) is created on first use. On Linux it
// is created 0700 (an existing one is tightened to 0700), must belong to the user, and
// neither it, "Ostrel" nor an entry file is ever followed as a symlink; entry files are
// 0600. File-system failures throw std::system_error.
class KeystoreFolder {
public:
    // The user's private data folder: on Linux $XDG_DATA_HOME when it is an absolute path,
    // else ~/.local/share; on Windows %LOCALAPPDATA%, else %APPDATA%. Nothing when none
    // can be found.
    static std::optional<std::filesystem::path> locateDataHome();

    explicit KeystoreFolder(std::filesystem::path dataHome);

    // <data home>/Ostrel/keystore
    const std::filesystem::path& path() const { return m_path; }

    // The file's bytes; nothing when it does not exist.
    std::optional<Bytes> read(std::string_view fileName) const;
    // Replaces the file atomically: a temporary file in the same folder is written and
    // flushed to disk, then renamed over the old one, so a failure at any point leaves
    // the previous content intact.
    void write(std::string_view fileName, ByteView content) const;
    // Like write, but only when the file does not exist yet; false (nothing written) when it
    // does. Two writers racing end with one file, the first one's.
    bool writeNew(std::string_view fileName, ByteView content) const;
    // Overwrites the file with zeros (best effort), then deletes it; nothing when missing.
    void remove(std::string_view fileName) const;
    // Deletes the whole folder, and the program's data folder above it once that is empty.
    // False when the keystore folder could not be deleted.
    bool removeAll() const;

private:
    std::filesystem::path m_dataHome;
    std::filesystem::path m_path;
};

}  // namespace ostrel::crypto
