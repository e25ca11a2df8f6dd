/*
 * Keeps media as encrypted files in one private folder. Storing makes a new file key, seals the
 * content with it and returns a record that holds this key wrapped under the node key; reading
 * needs that record to find the file and unwrap its key. The ciphertext functions handle the raw
 * file bytes without any key. A name given by a caller is checked before it becomes a path.
 */
#include "application/data/media/encrypted_file_store.h"

#include <QFile>

#include <algorithm>
#include <fstream>
#include <system_error>

#include "application/data/media/media_file_reader.h"
#include "application/data/files/private_files.h"
#include "crypto/common/scope_exit.h"
#include "crypto/model/aad.h"
#include "crypto/primitives/chunked_cipher.h"
#include "crypto/primitives/crypto_backend.h"
#include "crypto/primitives/crypto_errors.h"

namespace ostrel {

namespace {

using crypto::ChunkedCipher;
using crypto::CryptoBackend;
using crypto::MalformedRecordError;

constexpr std::size_t kFileKeyBytes = 32;
constexpr std::size_t kMaxNameLength = 128;

// QFile::write may take fewer bytes than asked; a short write counts as a failure, so that a
// truncated file does not pass for a whole one.
void writeAll(QFile& file, const std::uint8_t* data, std::size_t n) {
    if (file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(n)) != static_cast<qint64>(n)) {
        throw std::system_error(std::make_error_code(std::errc::io_error), file.errorString().toStdString());
    }
}

}  // namespace

EncryptedFileStore::EncryptedFileStore(std::filesystem::path directory, CryptoBackend& backend)
    : m_directory(std::move(directory)), m_backend(backend) {}

std::filesystem::path EncryptedFileStore::folderIn(const std::filesystem::path& supportDir) {
    return supportDir / "ostrel" / "media";
}

// A folder that does not exist counts as removed, since remove_all reports no error for it.
bool EncryptedFileStore::removeFolder(const std::filesystem::path& directory) {
    std::error_code error;
    std::filesystem::remove_all(directory, error);
    return !error;
}

void EncryptedFileStore::ensureFolder() { PrivateFiles::makePrivateFolder(m_directory); }

// Dots and slashes are refused, so a name cannot point outside the folder: "a1-b_2" passes, "../x"
// and "a.bin" do not.
bool EncryptedFileStore::isPlainName(const std::string& fileName) {
    return !fileName.empty() && fileName.size() <= kMaxNameLength &&
           std::all_of(fileName.begin(), fileName.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
                      c == '_';
           });
}

std::filesystem::path EncryptedFileStore::pathOf(const std::string& fileName) const {
    if (!isPlainName(fileName)) throw std::invalid_argument("not a stored media file name");
    return m_directory / fileName;
}

// 16 random bytes give 32 hex digits, which isPlainName accepts; the name says nothing about the
// media id.
std::string EncryptedFileStore::fileNameFor() { return toHex(m_backend.randomBytes(16)); }

StoredMedia EncryptedFileStore::store(std::string_view mediaId, std::string_view mime,
                                      const crypto::SecureBytes& nodeKey, ByteView plaintext) {
    crypto::SecureBytes fileKey(m_backend.randomBytes(kFileKeyBytes));
    crypto::ScopeExit destroyKey([&] { fileKey.destroy(); });
    ensureFolder();

    StoredMedia stored;
    stored.id = std::string(mediaId);
    stored.mime = std::string(mime);
    // The id and type are bound in as associated data: unwrapKey fails if either differs in the
    // record it is given.
    stored.wrappedKey = m_backend.aeadEncrypt(fileKey.bytes(), nodeKey, crypto::Aad::mediaKey(mediaId, mime));
    stored.fileName = fileNameFor();

    const std::filesystem::path path = pathOf(stored.fileName);
    QFile file(PrivateFiles::qtPath(path));
    // Comes before the guard below: when the name is already taken this throws, and the file that
    // was there is not deleted.
    PrivateFiles::createExclusive(file);
    bool done = false;
    // A throw before done is set closes and deletes the partial file. The error_code overload
    // keeps a failed removal from throwing while another exception unwinds.
    crypto::ScopeExit dropPartial([&] {
        if (!done) {
            file.close();
            std::error_code ignored;
            std::filesystem::remove(path, ignored);
        }
    });

    ChunkedCipher::seal(m_backend, mediaId, fileKey, plaintext,
                        [&file](ByteView piece) { writeAll(file, piece.data(), piece.size()); });
    PrivateFiles::flushToDisk(file);
    // The size of the sealed file, not of the plaintext.
    stored.byteLength = file.size();
    file.close();
    done = true;
    return stored;
}

crypto::SecureBytes EncryptedFileStore::unwrapKey(const StoredMedia& media, const crypto::SecureBytes& nodeKey) {
    return crypto::SecureBytes(
        m_backend.aeadDecrypt(media.wrappedKey, nodeKey, crypto::Aad::mediaKey(media.id, media.mime)));
}

std::unique_ptr<MediaFileReader> EncryptedFileStore::openReader(const StoredMedia& media,
                                                                const crypto::SecureBytes& nodeKey) {
    const std::filesystem::path path = pathOf(media.fileName);
    // Gives a missing file the same error as readCiphertextRange, before any key is unwrapped.
    if (!std::filesystem::exists(path)) throw MalformedRecordError(kMissingFile);
    return std::make_unique<MediaFileReader>(m_backend, path, media.id, unwrapKey(media, nodeKey));
}

// The whole plaintext ends up in memory; a caller that wants one chunk at a time uses openReader.
Bytes EncryptedFileStore::read(const StoredMedia& media, const crypto::SecureBytes& nodeKey) {
    const std::unique_ptr<MediaFileReader> reader = openReader(media, nodeKey);
    Bytes out;
    out.reserve(reader->chunkCount() * ChunkedCipher::kChunkSize);
    for (std::size_t i = 0; i < reader->chunkCount(); ++i) {
        const Bytes plain = reader->chunk(i);
        out.insert(out.end(), plain.begin(), plain.end());
    }
    return out;
}

// For a missing file the length is 0, and it is the range read that throws.
Bytes EncryptedFileStore::readCiphertext(const std::string& fileName) {
    return readCiphertextRange(fileName, 0, ciphertextLength(fileName));
}

Bytes EncryptedFileStore::readCiphertextRange(const std::string& fileName, std::int64_t start, std::int64_t end) {
    const std::filesystem::path path = pathOf(fileName);
    std::ifstream in(path, std::ios::binary);
    if (!in) throw MalformedRecordError(kMissingFile);
    in.seekg(0, std::ios::end);
    const std::int64_t size = in.tellg();
    // The range is clamped, not refused. For a file of 100 bytes, 80 to 150 gives the last 20, 120
    // to 150 gives none, and so does 50 to 30, because the end is never taken below the start.
    const std::int64_t from = std::clamp<std::int64_t>(start, 0, size);
    const std::int64_t to = std::clamp<std::int64_t>(end, from, size);
    Bytes out(static_cast<std::size_t>(to - from));
    if (out.empty()) return out;
    in.seekg(from);
    in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()));
    // Fewer bytes arrive if the file shrank after it was measured.
    out.resize(static_cast<std::size_t>(in.gcount()));
    return out;
}

// The first piece creates the file. Pieces must come in order, as nothing here checks the
// position; ciphertextLength tells how much is already there.
void EncryptedFileStore::appendCiphertext(const std::string& fileName, ByteView bytes) {
    ensureFolder();
    QFile file(PrivateFiles::qtPath(pathOf(fileName)));
    if (!file.open(QIODevice::Append, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        throw std::system_error(std::make_error_code(std::errc::io_error), file.errorString().toStdString());
    }
    writeAll(file, bytes.data(), bytes.size());
    PrivateFiles::flushToDisk(file);
}

// A size that cannot be read, as for a missing file, counts as 0; a name that is not plain still
// throws.
std::int64_t EncryptedFileStore::ciphertextLength(const std::string& fileName) {
    std::error_code error;
    const auto size = std::filesystem::file_size(pathOf(fileName), error);
    return error ? 0 : static_cast<std::int64_t>(size);
}

void EncryptedFileStore::remove(const std::string& fileName) { PrivateFiles::removeZeroed(pathOf(fileName)); }

// The caller must list the files still being written or received as well, since a regular file
// absent from keep is deleted. Returns how many were removed, without those that failed.
int EncryptedFileStore::sweep(const std::set<std::string>& keep) {
    std::error_code error;
    if (!std::filesystem::is_directory(m_directory, error)) return 0;
    // Names are collected first, because it is unspecified whether a directory_iterator still
    // reports entries removed while it runs.
    std::vector<std::string> gone;
    for (const auto& entry : std::filesystem::directory_iterator(m_directory, error)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_regular_file(error) && !keep.contains(name)) gone.push_back(name);
    }
    int removed = 0;
    for (const std::string& name : gone) {
        try {
            // Joined without pathOf, which would throw on names that are not plain; such files are
            // swept too.
            PrivateFiles::removeZeroed(m_directory / name);
            ++removed;
        } catch (const std::exception&) {
            // Left for the next sweep.
        }
    }
    return removed;
}

}  // namespace ostrel
