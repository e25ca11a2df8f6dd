#pragma once

#include <filesystem>
#include <stdexcept>
#include <string_view>

#include <QString>

class QFile;

namespace ostrel {

// Files that hold what the user would not show anyone: the encrypted media folder, and
// the plaintext the program writes for a moment (recordings, exported copies). They live
// in folders only the user can enter, are created exclusively (never through a name
// someone else put there first) and readable by the owner alone, and are overwritten
// with zeros before they are removed.
// A folder on the way to the program's data can be changed by another user (moved aside
// and replaced with one of theirs): nothing is read from or written below it. The message
// says which folder and what to do.
class UnsafeFolderError : public std::runtime_error {
public:
    explicit UnsafeFolderError(const std::filesystem::path& folder);
    const std::filesystem::path& folder() const { return m_folder; }

private:
    std::filesystem::path m_folder;
};

class PrivateFiles {
public:
    // Creates the folder when missing, and every missing folder above it, each 0700 from
    // the start whatever the umask; makes the folder itself 0700. Throws UnsafeFolderError
    // when a folder above it can be changed by another user (its owner is someone else, or
    // others may write to it without the sticky bit), and std::runtime_error when the
    // folder is a link, belongs to another user, or others may enter it after all.
    static void makePrivateFolder(const std::filesystem::path& folder);
    // "<system temporary folder>/ostrel-<user id>", made private as above.
    static std::filesystem::path temporaryFolder();
    // Opens a new file for writing, failing (std::system_error) when the name exists;
    // readable and writable by the owner only.
    static void createExclusive(QFile& file);
    // Writes Qt's buffer out and asks the system to put the file on disk.
    static void flushToDisk(QFile& file);
    // Overwrites the file's bytes with zeros (errors ignored), then deletes it (errors
    // passed on). Nothing for a missing file.
    static void removeZeroed(const std::filesystem::path& file);
    static QString qtPath(const std::filesystem::path& path);
};

}  // namespace ostrel
