#pragma once

#include <filesystem>
#include <string_view>

#include <QString>

class QFile;

namespace ostrel {

// Files that hold what the user would not show anyone: the encrypted media folder, and
// the plaintext the program writes for a moment (recordings, exported copies). They live
// in folders only the user can enter, are created exclusively (never through a name
// someone else put there first) and readable by the owner alone, and are overwritten
// with zeros before they are removed.
class PrivateFiles {
public:
    // Creates the folder (with parents) when missing and makes it 0700. Throws
    // std::runtime_error when it is a link, belongs to another user, or others may
    // enter it after all.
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
