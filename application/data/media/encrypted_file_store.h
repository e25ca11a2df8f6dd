#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "application/data/media/stored_media.h"
#include "crypto/primitives/bytes.h"
#include "crypto/primitives/secure_bytes.h"

namespace ostrel {

class MediaFileReader;

namespace crypto {
class CryptoBackend;
}

// The one folder of encrypted media files. Each file is a chunked media container under
// its own fresh file key; the key is kept only wrapped under the owning node's key (bound
// to the media id and MIME type) in the media table. Files are named by 16 random bytes
// and say nothing about their content. The store keeps no state besides its folder.
//
// Synchronous and free of Qt's event loop: callers with large files move the work off the
// loop themselves. The backend is stateless, so one store may be used from a worker.
class EncryptedFileStore {
public:
    static constexpr const char* kMissingFile = "the media file is missing";

    EncryptedFileStore(std::filesystem::path directory, crypto::CryptoBackend& backend);

    // "<supportDir>/ostrel/media", the program's one media folder.
    static std::filesystem::path folderIn(const std::filesystem::path& supportDir);
    // Deletes the folder with every file in it (a factory reset: the keys that opened
    // them are gone with the database). True when nothing is left, a missing folder too.
    static bool removeFolder(const std::filesystem::path& directory);

    const std::filesystem::path& directory() const { return m_directory; }

    // Encrypts the plaintext into a new file (written a chunk at a time, so only the
    // plaintext is ever whole in memory), flushed to disk. The folder is created private
    // to the user when missing; the file is created exclusively, readable by its owner
    // alone. The file key is destroyed on every way out; a failed write removes what it
    // had written.
    StoredMedia store(std::string_view mediaId, std::string_view mime, const crypto::SecureBytes& nodeKey,
                      ByteView plaintext);
    // The whole plaintext. MalformedRecordError "the media file is missing" before any
    // decryption; DecryptionFailure for a wrong key, MIME type or id, or a damaged file.
    Bytes read(const StoredMedia& media, const crypto::SecureBytes& nodeKey);
    // The file key, owned (and destroyed) by the caller.
    crypto::SecureBytes unwrapKey(const StoredMedia& media, const crypto::SecureBytes& nodeKey);

    // A reader that decrypts the file a chunk at a time and owns the unwrapped file key.
    // Fails as `read` does; the key never leaves the reader.
    std::unique_ptr<MediaFileReader> openReader(const StoredMedia& media, const crypto::SecureBytes& nodeKey);

    Bytes readCiphertext(const std::string& fileName);
    // Bytes [start, end) of the file; fewer when it ends first, none when start is past it.
    Bytes readCiphertextRange(const std::string& fileName, std::int64_t start, std::int64_t end);
    // Appends and flushes, creating the folder and the file when missing.
    void appendCiphertext(const std::string& fileName, ByteView bytes);
    // 0 for a file that does not exist.
    std::int64_t ciphertextLength(const std::string& fileName);
    // Overwrites the file with zeros (flushed), then deletes it. Nothing for a missing file.
    void remove(const std::string& fileName);
    // A new random stored-file name.
    std::string fileNameFor();
    // The path of a stored file. Throws std::invalid_argument for a name that is not a
    // plain stored-file name (a peer or a row must not steer a path out of the folder).
    std::filesystem::path pathOf(const std::string& fileName) const;
    // Whether `fileName` is a plain stored-file name (letters, digits, '-' and '_').
    static bool isPlainName(const std::string& fileName);
    // Removes (zero-filled) every file of the folder whose name is not in `keep`; returns
    // how many went.
    int sweep(const std::set<std::string>& keep);

private:
    void ensureFolder();

    std::filesystem::path m_directory;
    crypto::CryptoBackend& m_backend;
};

}  // namespace ostrel
