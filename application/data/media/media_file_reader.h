#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "crypto/primitives/bytes.h"
#include "crypto/primitives/secure_bytes.h"

namespace ostrel {

namespace crypto {
class CryptoBackend;
}

// Random access into a chunked media container on disk: only the chunks a read covers are
// read and decrypted, so a file of any size costs one chunk of memory at a time. The
// layout is checked (without decrypting) when the reader is made, with the same rules as
// the in-memory reader: the chunk size the writer writes, every chunk but the last full.
// The reader owns its file key and destroys it when it goes. Every defect of the file is
// DecryptionFailure.
//
// `openInto` may be called from several threads at once (the file is read one box at a
// time under a lock, the boxes are opened outside it); everything else belongs to one
// thread. The key stays whole until the reader is destroyed, so whoever shares the reader
// with other threads stops them before it goes.
class MediaFileReader {
public:
    MediaFileReader(crypto::CryptoBackend& backend, const std::filesystem::path& file, std::string fileId,
                    crypto::SecureBytes key);
    ~MediaFileReader();
    MediaFileReader(const MediaFileReader&) = delete;
    MediaFileReader& operator=(const MediaFileReader&) = delete;

    std::size_t chunkCount() const noexcept { return m_chunkCount; }
    // The plaintext of chunk `index`.
    Bytes chunk(std::size_t index);
    // Reads chunk `index`'s box into `box` (resized as needed, so that a caller reusing one
    // buffer allocates nothing) and opens it there: the plaintext is left at
    // box[kPlainOffset, kPlainOffset + the returned length).
    std::size_t openInto(std::size_t index, Bytes& box);
    static constexpr std::size_t kPlainOffset = 24;
    // The plaintext length; the first call authenticates the last chunk.
    std::uint64_t length();
    // How many chunks have been decrypted so far (for callers that watch their cost).
    std::uint64_t chunksDecrypted() const noexcept { return m_decrypted.load(); }

private:
    crypto::CryptoBackend& m_backend;
    std::ifstream m_in;
    std::string m_fileId;
    crypto::SecureBytes m_key;
    std::size_t m_chunkCount = 0;
    std::size_t m_lastBox = 0;
    std::optional<std::uint64_t> m_length;
    std::atomic<std::uint64_t> m_decrypted = 0;
    std::mutex m_readLock;  // the stream's position
    Bytes m_box;  // reused by every `chunk`
};

}  // namespace ostrel
