/*
 * Checks the container that holds a file as separately encrypted chunks, through both the
 * whole-file decrypt and the random-access reader. A container is a 9-byte header followed by
 * chunks, each a 4-byte length and an authenticated box. The tests build good containers, damage
 * them or assemble them by hand, and compare how the two paths react. A backend that counts
 * decryptions shows how little work a range read does.
 */
#include <gtest/gtest.h>

#include <functional>

#include "crypto/primitives/chunked_cipher.h"
#include "crypto/primitives/crypto_errors.h"
#include "crypto/primitives/default_crypto_backend.h"

namespace ostrel::crypto {
namespace {

constexpr std::size_t kChunk = ChunkedCipher::kChunkSize;
const std::string kFile = "0123456789abcdef0123456789abcdef";

// Counts the chunk decryptions a reader performs.
class CountingBackend : public DefaultCryptoBackend {
public:
    // The cipher calls the backend through this virtual method, so one count is one chunk opened,
    // and failed attempts count too.
    Bytes aeadDecrypt(ByteView box, const SecureBytes& key, ByteView associatedData) override {
        ++opens;
        return DefaultCryptoBackend::aeadDecrypt(box, key, associatedData);
    }
    int opens = 0;
};

// i * 7 alone repeats every 256 bytes, which would make all full chunks equal. The i / 251 term
// shifts the sequence, so a chunk returned from the wrong position shows up as different bytes.
Bytes pattern(std::size_t n) {
    Bytes out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    return out;
}

// Writes big-endian, overwriting four bytes that must already exist: 65536 becomes 0, 1, 0, 0.
// Bits above the lowest 32 are dropped.
void putU32(Bytes& out, std::size_t at, std::size_t value) {
    for (int b = 0; b < 4; ++b) out[at + b] = static_cast<std::uint8_t>(value >> (24 - 8 * b));
}

class ChunkedCipherTest : public ::testing::Test {
protected:
    Bytes seal(ByteView plain) { return ChunkedCipher::encrypt(backend, kFile, key, plain); }

    // A container built chunk by chunk, with authentic boxes of any plaintext sizes.
    Bytes handmade(const std::vector<std::size_t>& sizes) {
        Bytes out{'O', 'S', 'T', 'L', '1', 0, 0, 0, 0};
        putU32(out, 5, kChunk);
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            // The associated data binds each box to the file, its index and whether it is last.
            // Boxes made this way authenticate at any size, which lets a test break only the size
            // rules.
            const Bytes box =
                backend.aeadEncrypt(pattern(sizes[i]), key, ChunkedCipher::chunkAad(kFile, i, i + 1 == sizes.size()));
            // The length field goes in front of its box, so room for it is made before the box is
            // appended.
            out.resize(out.size() + 4);
            putU32(out, out.size() - 4, box.size());
            out.insert(out.end(), box.begin(), box.end());
        }
        return out;
    }

    // Declared before key, whose initializer draws from it.
    CountingBackend backend;
    SecureBytes key = SecureBytes::take(backend.randomBytes(32));
};

TEST_F(ChunkedCipherTest, SizesLayoutAndRoundTrip) {
    struct Case {
        std::size_t plain;
        std::size_t chunks;
    };
    for (const Case c : {Case{0, 1}, Case{1, 1}, Case{kChunk, 1}, Case{kChunk + 1, 2}, Case{3 * kChunk, 3}}) {
        SCOPED_TRACE(c.plain);
        const Bytes plain = pattern(c.plain);
        const Bytes container = seal(plain);
        // Each chunk adds 44 bytes: 4 for the length, 24 for the nonce and 16 for the tag. For
        // kChunk + 1 bytes of plaintext that is 9 + 88 + 65537 = 65634.
        EXPECT_EQ(container.size(), 9 + 44 * c.chunks + c.plain);
        EXPECT_EQ(Bytes(container.begin(), container.begin() + 9), (Bytes{'O', 'S', 'T', 'L', '1', 0, 1, 0, 0}));
        EXPECT_EQ(ChunkedCipher::decrypt(backend, container, kFile, key), plain);
        ChunkedReader reader = ChunkedCipher::reader(backend, container, kFile, key);
        EXPECT_EQ(reader.chunkCount(), c.chunks);
        EXPECT_EQ(reader.length(), c.plain);
        EXPECT_EQ(reader.range(0, static_cast<std::int64_t>(c.plain)), plain);
        // The last chunk holds what the full ones leave: 1 byte for kChunk + 1, a full chunk for 3
        // * kChunk, and 0 for the empty file, which still has one chunk.
        EXPECT_EQ(reader.chunk(c.chunks - 1).size(), c.plain - (c.chunks - 1) * kChunk);
        EXPECT_THROW(reader.chunk(c.chunks), DecryptionFailure);
    }
    // Fresh nonces: the same file encrypts differently each time.
    EXPECT_NE(seal(pattern(10)), seal(pattern(10)));
    // The empty file is a single 40-byte box marked last.
    EXPECT_EQ(seal({}).size(), 53u);
    EXPECT_TRUE(ChunkedCipher::reader(backend, seal({}), kFile, key).range(-10, 10).empty());
}

TEST_F(ChunkedCipherTest, EveryDefectIsOneDecryptionFailure) {
    const Bytes two = seal(pattern(kChunk + 1));
    // The offset of the second chunk's length field: 9 + 4 + 65536 + 40 = 65589. Cutting here
    // leaves a well-formed first chunk that is not marked as last, so only authentication can
    // reveal the loss.
    const std::size_t secondBox = 9 + 4 + kChunk + 40;
    struct Case {
        const char* name;
        std::function<Bytes()> make;
        bool decryptOpens;  // the whole-file path does not consult the chunk-size field
    };
    // Offset 5 is the chunk-size field and offset 9 the first length. In the case with length 39,
    // a byte is also removed from the 53-byte container, so the length agrees with the data and
    // only the minimum of 40 is broken.
    const Case cases[] = {
        {"8 bytes", [&] { return Bytes(two.begin(), two.begin() + 8); }, false},
        {"header only", [&] { return Bytes(two.begin(), two.begin() + 9); }, false},
        {"bad magic", [&] { Bytes b = two; b[4] = '2'; return b; }, false},
        {"last chunk cut", [&] { return Bytes(two.begin(), two.begin() + secondBox); }, false},
        {"cut inside a box", [&] { return Bytes(two.begin(), two.end() - 1); }, false},
        {"cut inside a length", [&] { return Bytes(two.begin(), two.begin() + secondBox + 2); }, false},
        {"trailing byte", [&] { Bytes b = two; b.push_back(0); return b; }, false},
        {"chunks swapped",
         [&] {
             // Keeps the header and exchanges the two chunks whole. Lengths and boxes stay intact,
             // but each box is now at an index it was not sealed for.
             Bytes b(two.begin(), two.begin() + 9);
             b.insert(b.end(), two.begin() + secondBox, two.end());
             b.insert(b.end(), two.begin() + 9, two.begin() + secondBox);
             return b;
         },
         false},
        {"bit flipped", [&] { Bytes b = two; b[100] ^= 1; return b; }, false},
        {"zero length", [&] { Bytes b = two; putU32(b, 9, 0); return b; }, false},
        {"overrunning length", [&] { Bytes b = two; putU32(b, 9, 0xffffffff); return b; }, false},
        {"length below a box", [&] { Bytes b = seal({}); putU32(b, 9, 39); b.pop_back(); return b; }, false},
        {"chunk size zero", [&] { Bytes b = two; putU32(b, 5, 0); return b; }, true},
        {"chunk size altered", [&] { Bytes b = two; putU32(b, 5, 1000); return b; }, true},
        {"chunk size doubled", [&] { Bytes b = two; putU32(b, 5, 2 * kChunk); return b; }, true},
        // Authentic boxes, but a short chunk before the last: positions would be wrong.
        {"short middle chunk", [&] { return handmade({10, 5}); }, true},
        {"oversized last chunk", [&] { return handmade({kChunk, kChunk + 1}); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes container = c.make();
        if (c.decryptOpens) {
            EXPECT_NO_THROW(ChunkedCipher::decrypt(backend, container, kFile, key));
        } else {
            EXPECT_THROW(ChunkedCipher::decrypt(backend, container, kFile, key), DecryptionFailure);
        }
        try {
            // The reader may notice a defect when it is built, when it works out the length or
            // when it reads, so all three steps are inside the try. Reading the full range makes
            // it visit each chunk.
            ChunkedReader reader = ChunkedCipher::reader(backend, container, kFile, key);
            reader.range(0, static_cast<std::int64_t>(reader.length()));
            ADD_FAILURE() << "reader accepted it";
        } catch (const DecryptionFailure& e) {
            // One text for all defects, so the message does not tell which check failed.
            EXPECT_STREQ(e.what(), "authentication failed");
        }
    }

    // The right bytes under another file id or key.
    const SecureBytes otherKey = SecureBytes::take(backend.randomBytes(32));
    EXPECT_THROW(ChunkedCipher::decrypt(backend, two, "other", key), DecryptionFailure);
    EXPECT_THROW(ChunkedCipher::decrypt(backend, two, kFile, otherKey), DecryptionFailure);
    // Building the reader succeeds with the wrong id, as it looks at the layout only; the mismatch
    // appears when a chunk is decrypted.
    EXPECT_THROW(ChunkedCipher::reader(backend, two, "other", key).chunk(0), DecryptionFailure);
    // Asking for the length is enough to fail, because it authenticates the last chunk.
    EXPECT_THROW(ChunkedCipher::reader(backend, two, kFile, otherKey).length(), DecryptionFailure);
}

TEST_F(ChunkedCipherTest, RangesClampAndDecryptOnlyCoveringChunks) {
    // Three full chunks and one of 100 bytes, so the reader has four chunks to choose from.
    const Bytes plain = pattern(3 * kChunk + 100);
    const auto total = static_cast<std::int64_t>(plain.size());
    ChunkedReader reader = ChunkedCipher::reader(backend, seal(plain), kFile, key);
    EXPECT_EQ(backend.opens, 0);  // opening checks the layout only
    EXPECT_EQ(reader.length(), plain.size());
    EXPECT_EQ(backend.opens, 1);  // the last chunk, once
    // A second request for the length must come from the remembered result, which the unchanged
    // count confirms.
    reader.length();
    EXPECT_EQ(backend.opens, 1);

    const auto slice = [&](std::int64_t from, std::int64_t to) {
        return Bytes(plain.begin() + from, plain.begin() + to);
    };
    const std::int64_t c = static_cast<std::int64_t>(kChunk);
    struct Case {
        std::int64_t start, end;
        Bytes expected;
        int opens;
    };
    // The end is exclusive, so c to 2c needs only chunk 1, while 2c - 1 to 3c + 1 touches chunks
    // 1, 2 and 3. Bounds outside the file are clamped, and an empty or reversed range decrypts
    // nothing. The full range costs 4 opens, the last chunk included, although length() has opened
    // that one before.
    const Case cases[] = {
        {-5, 10, slice(0, 10), 1},
        {10, 5, {}, 0},
        {7, 7, {}, 0},
        {total, total + 5, {}, 0},
        {0, total + 100, plain, 4},
        {c - 3, c + 4, slice(c - 3, c + 4), 2},
        {c, 2 * c, slice(c, 2 * c), 1},
        {2 * c - 1, 3 * c + 1, slice(2 * c - 1, 3 * c + 1), 3},
        {total - 1, total, slice(total - 1, total), 1},
    };
    for (const Case& r : cases) {
        SCOPED_TRACE(std::to_string(r.start) + ".." + std::to_string(r.end));
        // Reset for each row, as the same reader and backend serve them all.
        backend.opens = 0;
        EXPECT_EQ(reader.range(r.start, r.end), r.expected);
        EXPECT_EQ(backend.opens, r.opens);
    }
}

}  // namespace
}  // namespace ostrel::crypto
