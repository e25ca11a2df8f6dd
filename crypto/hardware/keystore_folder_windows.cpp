// The keystore folder on Windows, under the user's local application data.
#include "crypto/hardware/keystore_folder.h"

#include "crypto/hardware/keystore_files.h"

#include <cerrno>
#include <system_error>

#include <windows.h>

namespace ostrel::crypto {

namespace fs = std::filesystem;

namespace {

std::wstring widePath(const fs::path& path) { return path.wstring(); }

// Writes `content` to a new temporary file in the folder, flushed to disk.
fs::path writeTemporary(const fs::path& folder, std::string_view fileName, ByteView content) {
    // The temporary file sits in the keystore folder itself, so the later move is a rename within
    // one folder and needs no copy.
    const fs::path temp = folder / keystore_files::temporaryName(fileName);
    // CREATE_NEW fails if the name is already taken, so an existing file is never opened and
    // overwritten here. Share mode 0 keeps others from opening the file until the handle is
    // closed.
    HANDLE file = ::CreateFileW(widePath(temp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    // Win32 calls report through GetLastError and need not set errno, so EIO is passed instead of
    // relying on the default argument of fail.
    if (file == INVALID_HANDLE_VALUE) keystore_files::fail("cannot create a temporary file", EIO);
    DWORD written = 0;
    // Success needs the full count, because the cast to DWORD keeps only 32 bits: a content of 4
    // GiB + 1 byte would ask for 1 byte, and the comparison with the real size then fails.
    const bool ok = ::WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr) &&
                    written == content.size() && ::FlushFileBuffers(file);
    ::CloseHandle(file);
    if (!ok) {
        ::DeleteFileW(widePath(temp).c_str());
        keystore_files::fail("cannot write", EIO);
    }
    return temp;
}

}  // namespace

std::optional<fs::path> KeystoreFolder::locateDataHome() {
    // An unset, empty or relative value counts as absent, so LOCALAPPDATA=data falls through to
    // APPDATA.
    if (auto local = keystore_files::absoluteEnv("LOCALAPPDATA")) return local;
    return keystore_files::absoluteEnv("APPDATA");
}

std::optional<Bytes> KeystoreFolder::read(std::string_view fileName) const {
    fs::create_directories(m_path);
    const fs::path file = m_path / std::string(fileName);
    std::error_code error;
    if (!fs::exists(file, error)) return std::nullopt;
    // The exists check above follows links, while symlink_status looks at the entry itself, so a
    // link to an existing file gets this far and is refused here.
    if (fs::is_symlink(fs::symlink_status(file))) keystore_files::fail(std::string(fileName) + " is a link", ELOOP);
    HANDLE handle = ::CreateFileW(widePath(file).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) keystore_files::fail("cannot open " + std::string(fileName), EIO);
    Bytes content;
    std::uint8_t buffer[4096];
    // A file of 5000 bytes arrives as 4096, then 904, and the following read of 0 bytes ends the
    // loop.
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
        keystore_files::fail("cannot replace " + std::string(fileName), EIO);
    }
}

bool KeystoreFolder::writeNew(std::string_view fileName, ByteView content) const {
    fs::create_directories(m_path);
    const fs::path temp = writeTemporary(m_path, fileName, content);
    const fs::path file = m_path / std::string(fileName);
    // Without MOVEFILE_REPLACE_EXISTING the move fails when the target exists, so the check and
    // the creation are one step and a racing writer cannot be overwritten.
    const bool moved = ::MoveFileExW(widePath(temp).c_str(), widePath(file).c_str(), MOVEFILE_WRITE_THROUGH);
    // Taken before DeleteFileW below, which can change the last error.
    const DWORD error = moved ? ERROR_SUCCESS : ::GetLastError();
    if (!moved) ::DeleteFileW(widePath(temp).c_str());
    if (!moved && error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) {
        keystore_files::fail("cannot create " + std::string(fileName), EIO);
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
    // Zeroing is optional: if the file cannot be opened for writing, it is still deleted below.
    // The handle has to be closed first, since it shares no access and would block the deletion.
    if (handle != INVALID_HANDLE_VALUE) {
        const Bytes zeros(keystore_files::kZeroOverwrite, 0);
        DWORD written = 0;
        ::WriteFile(handle, zeros.data(), static_cast<DWORD>(zeros.size()), &written, nullptr);
        ::FlushFileBuffers(handle);
        ::CloseHandle(handle);
    }
    fs::remove(file);
}

}  // namespace ostrel::crypto
