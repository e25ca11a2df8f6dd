#include "crypto/primitives/chunked_cipher.h"

#include <algorithm>

#ifdef __linux__
#include <sys/mman.h>
#endif

#include "crypto/model/domain_labels.h"
#include "crypto/primitives/crypto_backend.h"
#include "crypto/primitives/crypto_errors.h"

namespace ostrel::crypto {

namespace {

// The marker letters of the last chunk and of every other chunk.
constexpr char kLastMarker = 'L';
constexpr char kMoreMarker = 'M';
constexpr std::size_t kMaxBox = ChunkedCipher::kChunkSize + ChunkedCipher::kBoxOverhead;

void putU32(Bytes& out, std::size_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 24));
    out.push_back(static_cast<std::uint8_t>(value >> 16));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

std::size_t getU32(ByteView in, std::size_t at) {
    return (std::size_t{in[at]} << 24) | (std::size_t{in[at + 1]} << 16) | (std::size_t{in[at + 2]} << 8) |
           std::size_t{in[at + 3]};
}

// The header's magic, then the chunk table; nothing is decrypted. Every length is checked
// against what is left before it is added, so no arithmetic can wrap.
std::vector<ChunkedReader::Chunk> walk(ByteView container) {
    if (container.size() < ChunkedCipher::kHeaderBytes ||
        !std::equal(ChunkedCipher::kMagic.begin(), ChunkedCipher::kMagic.end(), container.begin())) {
        throw DecryptionFailure();
    }
    std::vector<ChunkedReader::Chunk> chunks;
    std::size_t pos = ChunkedCipher::kHeaderBytes;
    while (pos < container.size()) {
        if (container.size() - pos < ChunkedCipher::kLengthBytes) throw DecryptionFailure();
        const std::size_t length = getU32(container, pos);
        pos += ChunkedCipher::kLengthBytes;
        if (length < ChunkedCipher::kBoxOverhead || length > container.size() - pos) throw DecryptionFailure();
        chunks.push_back({length, pos});
        pos += length;
    }
    if (chunks.empty()) throw DecryptionFailure();
    return chunks;
}

// A whole media file is one big fresh buffer, and faulting it in 4 KiB pages costs more
// than encrypting it. Where the kernel offers transparent huge pages on request, ask for
// them over the buffer's reserved capacity (advice only: nothing changes if refused).
void adviseLargePages(Bytes& buffer) {
#ifdef __linux__
    constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
    if (buffer.capacity() < 2 * kHugePage) return;
    const auto begin = reinterpret_cast<std::uintptr_t>(buffer.data());
    const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t last = (begin + buffer.capacity()) & ~(kHugePage - 1);
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)buffer;
#endif
}

ByteView boxOf(ByteView container, const ChunkedReader::Chunk& chunk) {
    return container.subspan(chunk.start, chunk.length);
}

}  // namespace

Bytes ChunkedCipher::chunkAad(std::string_view fileId, std::size_t index, bool last) {
    // The file ids are ASCII hex; UTF-8 keeps any other id distinct as well.
    std::string text(labels::kDomain);
    text += '/';
    text += labels::kMediaChunk;
    text += '/';
    text += fileId;
    text += '/';
    text += std::to_string(index);
    text += '/';
    text += last ? kLastMarker : kMoreMarker;
    return toBytes(text);
}

void ChunkedCipher::seal(CryptoBackend& backend, std::string_view fileId, const SecureBytes& key, ByteView plaintext,
                         const std::function<void(ByteView)>& write) {
    Bytes header;
    for (char c : kMagic) header.push_back(static_cast<std::uint8_t>(c));
    putU32(header, kChunkSize);
    write(header);
    const std::size_t count = plaintext.empty() ? 1 : (plaintext.size() + kChunkSize - 1) / kChunkSize;
    // One frame (length, nonce, chunk, tag) reused for every chunk: a fresh buffer the size
    // of the file costs as much to fault in as sealing it does.
    Bytes frame(kLengthBytes + kMaxBox);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t from = i * kChunkSize;
        const std::size_t n = std::min(kChunkSize, plaintext.size() - from);
        const std::size_t box = n + kBoxOverhead;
        for (std::size_t b = 0; b < kLengthBytes; ++b) {
            frame[b] = static_cast<std::uint8_t>(box >> (8 * (kLengthBytes - 1 - b)));
        }
        std::uint8_t* boxStart = frame.data() + kLengthBytes;
        if (n > 0) std::copy_n(plaintext.data() + from, n, boxStart + CryptoBackend::kNonceBytes);
        backend.aeadEncryptInPlace(std::span<std::uint8_t>(boxStart, box), key, chunkAad(fileId, i, i + 1 == count));
        write(ByteView(frame).first(kLengthBytes + box));
    }
}

Bytes ChunkedCipher::encrypt(CryptoBackend& backend, std::string_view fileId, const SecureBytes& key,
                             ByteView plaintext) {
    const std::size_t count = plaintext.empty() ? 1 : (plaintext.size() + kChunkSize - 1) / kChunkSize;
    Bytes out;
    out.reserve(kHeaderBytes + count * (kLengthBytes + kBoxOverhead) + plaintext.size());
    adviseLargePages(out);
    seal(backend, fileId, key, plaintext, [&out](ByteView piece) { out.insert(out.end(), piece.begin(), piece.end()); });
    return out;
}

Bytes ChunkedCipher::decrypt(CryptoBackend& backend, ByteView container, std::string_view fileId,
                             const SecureBytes& key) {
    const std::vector<ChunkedReader::Chunk> chunks = walk(container);
    Bytes out;
    out.reserve(container.size() - kHeaderBytes - chunks.size() * (kLengthBytes + kBoxOverhead));
    adviseLargePages(out);
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        // The last chunk is the one that ends the input: a container cut after any
        // complete chunk opens that chunk as last, which it was not sealed as.
        const Bytes plain = backend.aeadDecrypt(boxOf(container, chunks[i]), key,
                                                chunkAad(fileId, i, i + 1 == chunks.size()));
        out.insert(out.end(), plain.begin(), plain.end());
    }
    return out;
}

ChunkedReader ChunkedCipher::reader(CryptoBackend& backend, Bytes container, std::string_view fileId,
                                    const SecureBytes& key) {
    std::vector<ChunkedReader::Chunk> chunks = walk(container);
    // The chunk-size field is not authenticated, and the reader computes positions from
    // it: require exactly what the writer writes, and boxes that match it.
    const std::size_t chunkSize = getU32(container, kMagic.size());
    if (chunkSize != kChunkSize) throw DecryptionFailure();
    for (std::size_t i = 0; i + 1 < chunks.size(); ++i) {
        if (chunks[i].length != kMaxBox) throw DecryptionFailure();
    }
    if (chunks.back().length > kMaxBox) throw DecryptionFailure();
    return ChunkedReader(backend, key, std::string(fileId), std::move(container), chunkSize, std::move(chunks));
}

ChunkedReader::ChunkedReader(CryptoBackend& backend, const SecureBytes& key, std::string fileId, Bytes container,
                             std::size_t chunkSize, std::vector<Chunk> chunks)
    : m_backend(&backend),
      m_key(&key),
      m_fileId(std::move(fileId)),
      m_container(std::move(container)),
      m_chunkSize(chunkSize),
      m_chunks(std::move(chunks)) {}

Bytes ChunkedReader::chunk(std::size_t index) const {
    if (index >= m_chunks.size()) throw DecryptionFailure();
    return m_backend->aeadDecrypt(boxOf(m_container, m_chunks[index]), *m_key,
                                  ChunkedCipher::chunkAad(m_fileId, index, index + 1 == m_chunks.size()));
}

std::uint64_t ChunkedReader::length() {
    if (!m_length) {
        const std::size_t lastPlain = m_chunks.back().length - ChunkedCipher::kBoxOverhead;
        // Authenticate the last chunk: the length must not rest on unchecked bytes.
        (void)chunk(m_chunks.size() - 1);
        m_length = static_cast<std::uint64_t>(m_chunks.size() - 1) * m_chunkSize + lastPlain;
    }
    return *m_length;
}

Bytes ChunkedReader::range(std::int64_t start, std::int64_t end) {
    const auto total = static_cast<std::int64_t>(length());
    const std::int64_t s = std::clamp<std::int64_t>(start, 0, total);
    const std::int64_t e = std::clamp<std::int64_t>(end, s, total);
    Bytes out;
    if (s == e) return out;
    const auto chunkSize = static_cast<std::int64_t>(m_chunkSize);
    const std::int64_t first = s / chunkSize;
    const std::int64_t last = (e - 1) / chunkSize;
    out.reserve(static_cast<std::size_t>(e - s));
    for (std::int64_t i = first; i <= last; ++i) {
        const Bytes plain = chunk(static_cast<std::size_t>(i));
        const std::int64_t base = i * chunkSize;
        const auto from = static_cast<std::size_t>(i == first ? s - base : 0);
        const auto to = std::min(plain.size(), static_cast<std::size_t>(i == last ? e - base : chunkSize));
        if (from < to) out.insert(out.end(), plain.begin() + static_cast<std::ptrdiff_t>(from),
                                  plain.begin() + static_cast<std::ptrdiff_t>(to));
    }
    return out;
}

}  // namespace ostrel::crypto
