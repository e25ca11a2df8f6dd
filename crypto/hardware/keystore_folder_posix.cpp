// The keystore folder on Linux and the other Unix systems: a 0700 folder of 0600 files,
// reached without following a symlink.
#include "crypto/hardware/keystore_folder.h"

#include "crypto/hardware/keystore_files.h"

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrel::crypto {

namespace fs = std::filesystem;

namespace {

// Owns a file descriptor.
class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Fd& operator=(Fd&&) = delete;
    ~Fd() {
        if (m_fd >= 0) ::close(m_fd);
    }
    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }

private:
    int m_fd;
};

// Creates every missing folder of `path` with mode 0700.
void makePrivateFolders(const fs::path& path) {
    fs::path prefix;
    for (const fs::path& part : path) {
        prefix /= part;
        if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) keystore_files::fail("cannot create " + prefix.string());
    }
}

// The child folder, created 0700 when missing, opened without following a symlink.
int openChildFolder(int parent, const char* name) {
    if (::mkdirat(parent, name, 0700) != 0 && errno != EEXIST) keystore_files::fail(std::string("cannot create ") + name);
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) keystore_files::fail(std::string("cannot open the folder ") + name);  // ELOOP for a symlink
    return fd;
}

// The keystore folder, opened safely; every entry operation works relative to it, so the
// path cannot be swapped underneath.
Fd openKeystore(const fs::path& dataHome) {
    makePrivateFolders(dataHome);
    const Fd home(::open(dataHome.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!home.valid()) keystore_files::fail("cannot open " + dataHome.string());
    const Fd ostrel(openChildFolder(home.get(), "Ostrel"));
    Fd keystore(openChildFolder(ostrel.get(), "keystore"));
    struct stat st {};
    if (::fstat(keystore.get(), &st) != 0) keystore_files::fail("cannot inspect the folder");
    if (st.st_uid != ::geteuid()) keystore_files::fail("the folder belongs to another user", EACCES);
    if ((st.st_mode & 0077) != 0 && ::fchmod(keystore.get(), 0700) != 0) keystore_files::fail("cannot make the folder private");
    return keystore;
}

void writeAll(int fd, ByteView content) {
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            keystore_files::fail("cannot write");
        }
        done += static_cast<std::size_t>(n);
    }
}

// Writes `content` to a new temporary file in the folder, flushed to disk, and hands its
// name to `commit`, which moves it into place. The temporary file never survives.
template <typename Commit>
auto writeThroughTemporary(int folder, std::string_view fileName, ByteView content, Commit commit) {
    const std::string temp = keystore_files::temporaryName(fileName);
    try {
        {
            const Fd file(::openat(folder, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (!file.valid()) keystore_files::fail("cannot create a temporary file");
            writeAll(file.get(), content);
            if (::fsync(file.get()) != 0) keystore_files::fail("cannot flush");
        }
        auto result = commit(temp);
        ::unlinkat(folder, temp.c_str(), 0);  // left over after a link; gone after a rename
        if (::fsync(folder) != 0) keystore_files::fail("cannot flush the folder");
        return result;
    } catch (...) {
        ::unlinkat(folder, temp.c_str(), 0);
        throw;
    }
}

}  // namespace

std::optional<fs::path> KeystoreFolder::locateDataHome() {
    if (auto xdg = keystore_files::absoluteEnv("XDG_DATA_HOME")) return xdg;
    std::optional<fs::path> home = keystore_files::absoluteEnv("HOME");
    if (!home) {
        if (const passwd* entry = ::getpwuid(::geteuid()); entry != nullptr && entry->pw_dir != nullptr) {
            fs::path dir(entry->pw_dir);
            if (dir.is_absolute() && dir != "/") home = dir;
        }
    }
    if (!home) return std::nullopt;
    return *home / ".local" / "share";
}

std::optional<Bytes> KeystoreFolder::read(std::string_view fileName) const {
    const Fd folder = openKeystore(m_dataHome);
    const std::string name(fileName);
    const Fd file(::openat(folder.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!file.valid()) {
        if (errno == ENOENT) return std::nullopt;
        keystore_files::fail("cannot open " + name);
    }
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) keystore_files::fail("cannot inspect " + name);
    if (!S_ISREG(st.st_mode)) keystore_files::fail(name + " is not a file", EINVAL);
    Bytes content;
    std::uint8_t buffer[4096];
    for (;;) {
        const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            keystore_files::fail("cannot read " + name);
        }
        if (n == 0) break;
        content.insert(content.end(), buffer, buffer + n);
    }
    return content;
}

void KeystoreFolder::write(std::string_view fileName, ByteView content) const {
    const Fd folder = openKeystore(m_dataHome);
    const std::string name(fileName);
    writeThroughTemporary(folder.get(), fileName, content, [&](const std::string& temp) {
        if (::renameat(folder.get(), temp.c_str(), folder.get(), name.c_str()) != 0) keystore_files::fail("cannot replace " + name);
        return true;
    });
}

bool KeystoreFolder::writeNew(std::string_view fileName, ByteView content) const {
    const Fd folder = openKeystore(m_dataHome);
    const std::string name(fileName);
    return writeThroughTemporary(folder.get(), fileName, content, [&](const std::string& temp) {
        if (::linkat(folder.get(), temp.c_str(), folder.get(), name.c_str(), 0) == 0) return true;
        if (errno == EEXIST) return false;
        keystore_files::fail("cannot create " + name);
    });
}

void KeystoreFolder::remove(std::string_view fileName) const {
    const Fd folder = openKeystore(m_dataHome);
    const std::string name(fileName);
    {
        // Best effort: scrub the content in place before the name goes.
        const Fd file(::openat(folder.get(), name.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
        if (file.valid()) {
            struct stat st {};
            const std::size_t length =
                ::fstat(file.get(), &st) == 0 ? std::max<std::size_t>(keystore_files::kZeroOverwrite, st.st_size) : keystore_files::kZeroOverwrite;
            try {
                writeAll(file.get(), Bytes(length, 0));
                ::fsync(file.get());
            } catch (const std::system_error&) {
                // Overwriting is a courtesy before the unlink below, which removes the file
                // whether or not the zeros reached the disk.
            }
        }
    }
    if (::unlinkat(folder.get(), name.c_str(), 0) != 0 && errno != ENOENT) keystore_files::fail("cannot delete " + name);
}

}  // namespace ostrel::crypto
