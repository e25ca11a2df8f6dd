#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/primitives/bytes.h"
#include "crypto/primitives/secure_bytes.h"

namespace ostrel::crypto {

class CryptoBackend;
class ChunkedReader;

// The encrypted container of a media file ("OSTL1"):
//   magic "OSTL1" ‖ u32 chunk size (65536) ‖ per chunk: u32 box length ‖ box
// with every integer big-endian and every box an AEAD result (nonce ‖ ciphertext ‖ tag)
// of up to 64 KiB of plaintext. Each chunk is bound to its file id, its position and
// whether it is the last, so chunks cannot be cut off, swapped or moved between files.
// An empty file is one chunk with an empty plaintext. Every defect is DecryptionFailure.
class ChunkedCipher {
public:
    static constexpr std::string_view kMagic = "OSTL1";
    static constexpr std::size_t kChunkSize = 65536;
    static constexpr std::size_t kHeaderBytes = 9;
    static constexpr std::size_t kLengthBytes = 4;
    // Nonce and tag around each chunk's ciphertext.
    static constexpr std::size_t kBoxOverhead = 40;

    static Bytes encrypt(CryptoBackend& backend, std::string_view fileId, const SecureBytes& key, ByteView plaintext);
    // The same container a piece at a time, for writers that stream it out: `write` is given
    // the header, then each chunk's length and box, in order. Every chunk is sealed in one
    // reused buffer, so no memory grows with the file.
    static void seal(CryptoBackend& backend, std::string_view fileId, const SecureBytes& key, ByteView plaintext,
                     const std::function<void(ByteView)>& write);
    // The whole plaintext; nothing is returned before every chunk has been authenticated.
    static Bytes decrypt(CryptoBackend& backend, ByteView container, std::string_view fileId, const SecureBytes& key);
    // Checks the layout (without decrypting) and returns a reader that decrypts chunks on
    // demand. Takes the container; `key` must outlive the reader, which never destroys it.
    static ChunkedReader reader(CryptoBackend& backend, Bytes container, std::string_view fileId,
                                const SecureBytes& key);
    // Associated data of chunk `index` of file `fileId`.
    static Bytes chunkAad(std::string_view fileId, std::size_t index, bool last);
};

// Random access into a container: only the chunks a read covers are decrypted.
class ChunkedReader {
public:
    // Where chunk i's box lies in the container.
    struct Chunk {
        std::size_t length;
        std::size_t start;
    };

    std::size_t chunkCount() const noexcept { return m_chunks.size(); }
    std::size_t chunkSize() const noexcept { return m_chunkSize; }
    // The plaintext of chunk `index`; DecryptionFailure when out of range or not authentic.
    Bytes chunk(std::size_t index) const;
    // The plaintext length; the first call decrypts the last chunk, later calls are free.
    std::uint64_t length();
    // Plaintext bytes [start, end), both clamped to the plaintext (start first, then end to
    // [start, length]); decrypts only the chunks that cover the range.
    Bytes range(std::int64_t start, std::int64_t end);

private:
    friend class ChunkedCipher;
    ChunkedReader(CryptoBackend& backend, const SecureBytes& key, std::string fileId, Bytes container,
                  std::size_t chunkSize, std::vector<Chunk> chunks);

    CryptoBackend* m_backend;
    const SecureBytes* m_key;
    std::string m_fileId;
    Bytes m_container;
    std::size_t m_chunkSize;
    std::vector<Chunk> m_chunks;
    std::optional<std::uint64_t> m_length;
};

}  // namespace ostrel::crypto
