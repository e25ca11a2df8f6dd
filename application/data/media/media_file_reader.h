#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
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
    // The plaintext length; the first call authenticates the last chunk.
    std::uint64_t length();
    // How many chunks have been decrypted so far (for callers that watch their cost).
    std::uint64_t chunksDecrypted() const noexcept { return m_decrypted; }

private:
    crypto::CryptoBackend& m_backend;
    std::ifstream m_in;
    std::string m_fileId;
    crypto::SecureBytes m_key;
    std::size_t m_chunkCount = 0;
    std::size_t m_lastBox = 0;
    std::optional<std::uint64_t> m_length;
    std::uint64_t m_decrypted = 0;
    Bytes m_box;  // reused for every read
};

}  // namespace ostrel
