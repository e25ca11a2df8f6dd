#include "application/core/log_categories.h"
#include "application/data/files/private_files.h"
#include "common/current_failure.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <vector>

#ifdef Q_OS_UNIX
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace ostrel {

namespace {

constexpr qint64 kZeroPiece = 64 * 1024;

void fail(const std::string& what) { throw std::runtime_error(what); }

#ifdef Q_OS_UNIX
// The group of a user private group scheme: named like the user and listing no one else.
bool isOwnGroup(gid_t gid) {
    if (gid != ::getegid()) return false;
    const passwd* user = ::getpwuid(::geteuid());
    const group* found = ::getgrgid(gid);
    return user != nullptr && found != nullptr && std::string_view(found->gr_name) == user->pw_name &&
           (found->gr_mem == nullptr || found->gr_mem[0] == nullptr);
}

// Whether someone other than this user (and the system) can rename, remove or replace the
// entries of the folder: its owner is another user, or others may write to it without the
// sticky bit that keeps each entry its owner's.
bool othersCanChange(const struct stat& info) {
    if (info.st_uid != ::geteuid() && info.st_uid != 0) return true;
    if ((info.st_mode & S_ISVTX) != 0) return false;
    if ((info.st_mode & S_IWOTH) != 0) return true;
    return (info.st_mode & S_IWGRP) != 0 && !isOwnGroup(info.st_gid);
}

// Creates each missing folder of the path, top down, private from its first moment: a
// folder made open by a lax umask could have its contents moved aside and replaced by
// anyone before it is tightened. Then refuses the path when any folder above the last one
// can be changed by another user.
void createPrivatePath(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> missing;
    struct stat info {};
    for (std::filesystem::path at = folder; !at.empty(); at = at.parent_path()) {
        if (::lstat(at.c_str(), &info) == 0) break;
        missing.push_back(at);
        if (at == at.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) {
            throw std::system_error(errno, std::generic_category(), "creating " + it->string());
        }
    }
    for (std::filesystem::path at = folder.parent_path(); !at.empty(); at = at.parent_path()) {
        if (::stat(at.c_str(), &info) != 0) throw std::system_error(errno, std::generic_category(), at.string());
        if (othersCanChange(info)) throw UnsafeFolderError(at);
        if (at == at.parent_path()) break;
    }
}
#endif

}  // namespace

UnsafeFolderError::UnsafeFolderError(const std::filesystem::path& folder)
    : std::runtime_error("Ostrel will not keep your data under \"" + folder.string() +
                         "\": another user can change that folder. Make it writable by you alone, then start "
                         "Ostrel again."),
      m_folder(folder) {}

QString PrivateFiles::qtPath(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

void PrivateFiles::makePrivateFolder(const std::filesystem::path& folder) {
#ifdef Q_OS_UNIX
    createPrivatePath(std::filesystem::absolute(folder));
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) fail("the private folder is not a folder");
    if (info.st_uid != ::geteuid()) fail("the private folder belongs to another user");
    if ((info.st_mode & 0777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) {
        fail("the private folder cannot be made private");
    }
    if (::lstat(folder.c_str(), &info) != 0 || (info.st_mode & 0077) != 0) fail("the private folder is open to others");
#else
    std::filesystem::create_directories(folder);
#endif
}

std::filesystem::path PrivateFiles::temporaryFolder() {
    std::string name = "ostrel";
#ifdef Q_OS_UNIX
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
    if (!file.flush()) {
        throw std::system_error(std::make_error_code(std::errc::io_error), file.errorString().toStdString());
    }
#ifdef Q_OS_UNIX
    if (::fsync(file.handle()) != 0) throw std::system_error(errno, std::generic_category(), "fsync");
#endif
}

void PrivateFiles::removeZeroed(const std::filesystem::path& path) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path, error))) {
        if (std::filesystem::exists(std::filesystem::symlink_status(path, error))) std::filesystem::remove(path);
        return;
    }
    {
        QFile file(qtPath(path));
        // The write replaces the content from the start; a failure here still deletes.
        if (file.open(QIODevice::ReadWrite)) {
            const std::vector<char> zeros(static_cast<std::size_t>(kZeroPiece), 0);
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
