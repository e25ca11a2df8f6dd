/*
 * Guards sensitive files on disk: it makes folders that only their owner can enter, creates files
 * that must not exist yet, pushes written data to disk and erases files before deleting them. The
 * temporary folder passes through the same folder checks on each request, and erasing reuses the
 * disk flush. Failures surface as exceptions, except that a failed overwrite does not stop the
 * deletion.
 */
#include "application/core/log_categories.h"
#include "application/data/media/private_files.h"
#include "common/current_failure.h"

#include <QDir>
#include <QFile>

#include <stdexcept>
#include <system_error>
#include <vector>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace ostrel {

namespace {

constexpr qint64 kZeroPiece = 64 * 1024;

void fail(const std::string& what) { throw std::runtime_error(what); }

}  // namespace

QString PrivateFiles::qtPath(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

void PrivateFiles::makePrivateFolder(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
#ifdef Q_OS_UNIX
    struct stat info {};
    // lstat looks at the name itself, so a link to a folder is refused here although
    // create_directories accepts it.
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) fail("the private folder is not a folder");
    if (info.st_uid != ::geteuid()) fail("the private folder belongs to another user");
    if ((info.st_mode & 0777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) {
        fail("the private folder cannot be made private");
    }
    // The mode is read again because the folder counts as private only by what the system now
    // reports: 0750 & 0077 leaves 0050 and throws.
    if (::lstat(folder.c_str(), &info) != 0 || (info.st_mode & 0077) != 0) fail("the private folder is open to others");
#endif
}

std::filesystem::path PrivateFiles::temporaryFolder() {
    std::string name = "ostrel";
#ifdef Q_OS_UNIX
    // Users sharing one temporary directory get separate names; with a common one, the owner check
    // would refuse everyone but the first.
    name += "-" + std::to_string(::geteuid());
#endif
    const std::filesystem::path folder = std::filesystem::path(QDir::tempPath().toStdString()) / name;
    makePrivateFolder(folder);
    return folder;
}

void PrivateFiles::createExclusive(QFile& file) {
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        throw std::system_error(std::make_error_code(std::errc::file_exists), file.errorString().toStdString());
    }
}

void PrivateFiles::flushToDisk(QFile& file) {
    // fsync covers only what the system already holds, so Qt's buffer has to go out first.
    if (!file.flush()) {
        throw std::system_error(std::make_error_code(std::errc::io_error), file.errorString().toStdString());
    }
#ifdef Q_OS_UNIX
    if (::fsync(file.handle()) != 0) throw std::system_error(errno, std::generic_category(), "fsync");
#endif
}

void PrivateFiles::removeZeroed(const std::filesystem::path& path) {
    std::error_code error;
    // The link itself is examined, so a link is removed without its target being zeroed.
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path, error))) {
        if (std::filesystem::exists(std::filesystem::symlink_status(path, error))) std::filesystem::remove(path);
        return;
    }
    {
        QFile file(qtPath(path));
        // The write replaces the content from the start; a failure here still deletes.
        if (file.open(QIODevice::ReadWrite)) {
            const std::vector<char> zeros(static_cast<std::size_t>(kZeroPiece), 0);
            // For 150000 bytes the pieces are 65536, 65536 and 18928.
            for (qint64 left = file.size(); left > 0;) {
                const qint64 n = std::min(left, kZeroPiece);
                if (file.write(zeros.data(), n) != n) break;
                left -= n;
            }
            try {
                flushToDisk(file);
            } catch (const std::exception&) {
                qCWarning(lcMedia, "flushing the zeroed file to disk failed: %s",
                          currentFailure().c_str());
            }
        }
    }
    std::filesystem::remove(path);
}

}  // namespace ostrel
