#include "crypto/hardware/keystore_folder.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <random>
#include <system_error>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace ostrel::crypto {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kZeroOverwrite = 32;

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

[[noreturn]] void fail(const std::string& what, int error = errno) {
    throw std::system_error(error, std::generic_category(), "keystore: " + what);
}

}  // namespace

KeystoreFolder::KeystoreFolder(fs::path dataHome)
    : m_dataHome(std::move(dataHome)), m_path(m_dataHome / "Ostrel" / "keystore") {}

#ifndef _WIN32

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
        if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) fail("cannot create " + prefix.string());
    }
}

// The child folder, created 0700 when missing, opened without following a symlink.
int openChildFolder(int parent, const char* name) {
    if (::mkdirat(parent, name, 0700) != 0 && errno != EEXIST) fail(std::string("cannot create ") + name);
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) fail(std::string("cannot open the folder ") + name);  // ELOOP for a symlink
    return fd;
}

// The keystore folder, opened safely; every entry operation works relative to it, so the
// path cannot be swapped underneath.
Fd openKeystore(const fs::path& dataHome) {
    makePrivateFolders(dataHome);
    const Fd home(::open(dataHome.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!home.valid()) fail("cannot open " + dataHome.string());
    const Fd ostrel(openChildFolder(home.get(), "Ostrel"));
    Fd keystore(openChildFolder(ostrel.get(), "keystore"));
    struct stat st {};
    if (::fstat(keystore.get(), &st) != 0) fail("cannot inspect the folder");
    if (st.st_uid != ::geteuid()) fail("the folder belongs to another user", EACCES);
    if ((st.st_mode & 0077) != 0 && ::fchmod(keystore.get(), 0700) != 0) fail("cannot make the folder private");
    return keystore;
}

void writeAll(int fd, ByteView content) {
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("cannot write");
        }
        done += static_cast<std::size_t>(n);
    }
}

// Writes `content` to a new temporary file in the folder, flushed to disk, and hands its
// name to `commit`, which moves it into place. The temporary file never survives.
template <typename Commit>
auto writeThroughTemporary(int folder, std::string_view fileName, ByteView content, Commit commit) {
    const std::string temp = temporaryName(fileName);
    try {
        {
            const Fd file(::openat(folder, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (!file.valid()) fail("cannot create a temporary file");
            writeAll(file.get(), content);
            if (::fsync(file.get()) != 0) fail("cannot flush");
        }
        auto result = commit(temp);
        ::unlinkat(folder, temp.c_str(), 0);  // left over after a link; gone after a rename
        if (::fsync(folder) != 0) fail("cannot flush the folder");
        return result;
    } catch (...) {
        ::unlinkat(folder, temp.c_str(), 0);
        throw;
    }
}

}  // namespace

std::optional<fs::path> KeystoreFolder::locateDataHome() {
    if (auto xdg = absoluteEnv("XDG_DATA_HOME")) return xdg;
    std::optional<fs::path> home = absoluteEnv("HOME");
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
        fail("cannot open " + name);
    }
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) fail("cannot inspect " + name);
    if (!S_ISREG(st.st_mode)) fail(name + " is not a file", EINVAL);
    Bytes content;
    std::uint8_t buffer[4096];
    for (;;) {
        const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("cannot read " + name);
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
        if (::renameat(folder.get(), temp.c_str(), folder.get(), name.c_str()) != 0) fail("cannot replace " + name);
        return true;
    });
}

bool KeystoreFolder::writeNew(std::string_view fileName, ByteView content) const {
    const Fd folder = openKeystore(m_dataHome);
    const std::string name(fileName);
    return writeThroughTemporary(folder.get(), fileName, content, [&](const std::string& temp) {
        if (::linkat(folder.get(), temp.c_str(), folder.get(), name.c_str(), 0) == 0) return true;
        if (errno == EEXIST) return false;
        fail("cannot create " + name);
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
                ::fstat(file.get(), &st) == 0 ? std::max<std::size_t>(kZeroOverwrite, st.st_size) : kZeroOverwrite;
            try {
                writeAll(file.get(), Bytes(length, 0));
                ::fsync(file.get());
            } catch (const std::system_error&) {
            }
        }
    }
    if (::unlinkat(folder.get(), name.c_str(), 0) != 0 && errno != ENOENT) fail("cannot delete " + name);
}

#else  // _WIN32

namespace {

std::wstring widePath(const fs::path& path) { return path.wstring(); }

// Writes `content` to a new temporary file in the folder, flushed to disk.
fs::path writeTemporary(const fs::path& folder, std::string_view fileName, ByteView content) {
    const fs::path temp = folder / temporaryName(fileName);
    HANDLE file = ::CreateFileW(widePath(temp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) fail("cannot create a temporary file", EIO);
    DWORD written = 0;
    const bool ok = ::WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr) &&
                    written == content.size() && ::FlushFileBuffers(file);
    ::CloseHandle(file);
    if (!ok) {
        ::DeleteFileW(widePath(temp).c_str());
        fail("cannot write", EIO);
    }
    return temp;
}

}  // namespace

std::optional<fs::path> KeystoreFolder::locateDataHome() {
    if (auto local = absoluteEnv("LOCALAPPDATA")) return local;
    return absoluteEnv("APPDATA");
}

std::optional<Bytes> KeystoreFolder::read(std::string_view fileName) const {
    fs::create_directories(m_path);
    const fs::path file = m_path / std::string(fileName);
    std::error_code error;
    if (!fs::exists(file, error)) return std::nullopt;
    if (fs::is_symlink(fs::symlink_status(file))) fail(std::string(fileName) + " is a link", ELOOP);
    HANDLE handle = ::CreateFileW(widePath(file).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) fail("cannot open " + std::string(fileName), EIO);
    Bytes content;
    std::uint8_t buffer[4096];
    DWORD n = 0;
    while (::ReadFile(handle, buffer, sizeof buffer, &n, nullptr) && n > 0) content.insert(content.end(), buffer, buffer + n);
    ::CloseHandle(handle);
    return content;
}

void KeystoreFolder::write(std::string_view fileName, ByteView content) const {
    fs::create_directories(m_path);
    const fs::path temp = writeTemporary(m_path, fileName, content);
    const fs::path file = m_path / std::string(fileName);
    if (!::MoveFileExW(widePath(temp).c_str(), widePath(file).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        ::DeleteFileW(widePath(temp).c_str());
        fail("cannot replace " + std::string(fileName), EIO);
    }
}

bool KeystoreFolder::writeNew(std::string_view fileName, ByteView content) const {
    fs::create_directories(m_path);
    const fs::path temp = writeTemporary(m_path, fileName, content);
    const fs::path file = m_path / std::string(fileName);
    const bool moved = ::MoveFileExW(widePath(temp).c_str(), widePath(file).c_str(), MOVEFILE_WRITE_THROUGH);
    const DWORD error = moved ? ERROR_SUCCESS : ::GetLastError();
    if (!moved) ::DeleteFileW(widePath(temp).c_str());
    if (!moved && error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) {
        fail("cannot create " + std::string(fileName), EIO);
    }
    return moved;
}

void KeystoreFolder::remove(std::string_view fileName) const {
    fs::create_directories(m_path);
    const fs::path file = m_path / std::string(fileName);
    std::error_code error;
    if (!fs::exists(file, error)) return;
    HANDLE handle = ::CreateFileW(widePath(file).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        const Bytes zeros(kZeroOverwrite, 0);
        DWORD written = 0;
        ::WriteFile(handle, zeros.data(), static_cast<DWORD>(zeros.size()), &written, nullptr);
        ::FlushFileBuffers(handle);
        ::CloseHandle(handle);
    }
    fs::remove(file);
}

#endif

}  // namespace ostrel::crypto
