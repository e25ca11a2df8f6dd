/*
 * Checks the layout of a chunked container from its length fields, then opens single chunks at
 * computed offsets. The constructor records the chunk count and the size of the last box, and
 * openInto relies on both instead of reading a length field again. chunk and length go through
 * openInto, which holds the lock for the file read and decrypts after releasing it.
 */
#include "application/data/media/media_file_reader.h"

#include "crypto/primitives/chunked_cipher.h"
#include "crypto/primitives/crypto_backend.h"
#include "crypto/primitives/crypto_errors.h"

namespace ostrel {

namespace {

using crypto::ChunkedCipher;
using crypto::DecryptionFailure;

constexpr std::size_t kFullBox = ChunkedCipher::kChunkSize + ChunkedCipher::kBoxOverhead;
static_assert(MediaFileReader::kPlainOffset == crypto::CryptoBackend::kNonceBytes);
// The distance from one chunk's length field to the next, valid because every chunk before the
// last is full.
constexpr std::size_t kStride = ChunkedCipher::kLengthBytes + kFullBox;

// Big-endian: the bytes 00 01 00 00 read as 65536.
std::size_t u32At(const std::uint8_t* p) {
    return (std::size_t{p[0]} << 24) | (std::size_t{p[1]} << 16) | (std::size_t{p[2]} << 8) | std::size_t{p[3]};
}

bool readAt(std::ifstream& in, std::uint64_t offset, std::uint8_t* into, std::size_t n) {
    // A short read sets failbit, and seekg does nothing while it is set, so without this one
    // failed read would fail every later one.
    in.clear();
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(reinterpret_cast<char*>(into), static_cast<std::streamsize>(n));
    return in.good() || (in.eof() && static_cast<std::size_t>(in.gcount()) == n);
}

}  // namespace

MediaFileReader::MediaFileReader(crypto::CryptoBackend& backend, const std::filesystem::path& file,
                                 std::string fileId, crypto::SecureBytes key)
    : m_backend(backend), m_in(file, std::ios::binary), m_fileId(std::move(fileId)), m_key(std::move(key)) {
    if (!m_in) {
        // The destructor does not run when a constructor throws, so each failing way out destroys
        // the key itself.
        m_key.destroy();
        throw DecryptionFailure();
    }
    m_in.seekg(0, std::ios::end);
    const auto size = static_cast<std::uint64_t>(m_in.tellg());
    std::uint8_t header[ChunkedCipher::kHeaderBytes];
    // The smallest container accepted has a header, one length field and a box with no plaintext.
    if (size < ChunkedCipher::kHeaderBytes + ChunkedCipher::kLengthBytes + ChunkedCipher::kBoxOverhead ||
        !readAt(m_in, 0, header, sizeof header) ||
        !std::equal(ChunkedCipher::kMagic.begin(), ChunkedCipher::kMagic.end(), header) ||
        u32At(header + ChunkedCipher::kMagic.size()) != ChunkedCipher::kChunkSize) {
        m_key.destroy();
        throw DecryptionFailure();
    }
    // Every chunk but the last is full, so chunk i starts at a known offset; walk the
    // length fields to check exactly that, and that the last box ends the file.
    std::uint64_t pos = ChunkedCipher::kHeaderBytes;
    while (true) {
        std::uint8_t length[ChunkedCipher::kLengthBytes];
        if (size - pos < ChunkedCipher::kLengthBytes || !readAt(m_in, pos, length, sizeof length)) break;
        const std::size_t box = u32At(length);
        const std::uint64_t left = size - pos - ChunkedCipher::kLengthBytes;
        if (box < ChunkedCipher::kBoxOverhead || box > kFullBox || box > left) break;
        ++m_chunkCount;
        if (box == left) {
            m_lastBox = box;
            m_box.reserve(kFullBox);
            return;
        }
        // A short box with bytes after it is refused, since the next offset would be wrong. Here
        // the box is also smaller than what is left, so pos stays below size and the subtraction
        // above cannot wrap.
        if (box != kFullBox) break;
        pos += kStride;
    }
    m_key.destroy();
    throw DecryptionFailure();
}

MediaFileReader::~MediaFileReader() { m_key.destroy(); }

Bytes MediaFileReader::chunk(std::size_t index) {
    const std::size_t n = openInto(index, m_box);
    return Bytes(m_box.begin() + kPlainOffset, m_box.begin() + static_cast<std::ptrdiff_t>(kPlainOffset + n));
}

std::size_t MediaFileReader::openInto(std::size_t index, Bytes& box) {
    if (index >= m_chunkCount) throw DecryptionFailure();
    const bool last = index + 1 == m_chunkCount;
    const std::size_t size = last ? m_lastBox : kFullBox;
    box.resize(size);
    const std::uint64_t at = ChunkedCipher::kHeaderBytes + std::uint64_t{index} * kStride + ChunkedCipher::kLengthBytes;
    {
        std::lock_guard lock(m_readLock);
        if (!readAt(m_in, at, box.data(), size)) throw DecryptionFailure();
    }
    ++m_decrypted;
    // The additional data covers the file id, the index and the last flag, so a box moved to
    // another position, or a file cut after a full chunk, fails to authenticate.
    return m_backend.aeadDecryptInPlace(box, m_key, ChunkedCipher::chunkAad(m_fileId, index, last));
}

std::uint64_t MediaFileReader::length() {
    if (!m_length) {
        (void)chunk(m_chunkCount - 1);
        // The constructor guarantees at least one chunk, so the subtraction cannot wrap. Three
        // chunks give two full ones plus the last box less its overhead. If decryption throws,
        // nothing is cached and the next call tries again.
        m_length = std::uint64_t{m_chunkCount - 1} * ChunkedCipher::kChunkSize + (m_lastBox - ChunkedCipher::kBoxOverhead);
    }
    return *m_length;
}

}  // namespace ostrel
