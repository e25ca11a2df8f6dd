// The piecewise AEAD against the one-shot call: the same bytes however the box is cut,
// and no plaintext handed over unless the tag holds.
#include <gtest/gtest.h>

#include <sodium.h>

#include <algorithm>

#include "crypto/primitives/aead_stream.h"
#include "crypto/primitives/crypto_errors.h"
#include "crypto/primitives/default_crypto_backend.h"

namespace ostrel::crypto {
namespace {

constexpr std::size_t kNonce = 24;
constexpr std::size_t kTag = 16;

// The same size and seed give the same bytes on each run, so a failure can be repeated. Only the
// first seed byte is set and the rest are zero. The guard avoids passing the null pointer an empty
// vector may return.
Bytes pseudoRandom(std::size_t n, std::uint8_t seed) {
    Bytes out(n);
    std::uint8_t s[randombytes_SEEDBYTES] = {seed};
    if (n > 0) randombytes_buf_deterministic(out.data(), n, s);
    return out;
}

// Builds the reference box as nonce, ciphertext, tag. The nonce comes from the caller, since two
// boxes can be compared byte for byte only under the same key and nonce.
Bytes oneShot(ByteView text, const SecureBytes& key, ByteView ad, ByteView nonce) {
    Bytes box(kNonce + text.size() + kTag);
    std::copy(nonce.begin(), nonce.end(), box.begin());
    unsigned long long written = 0;
    // Writes text.size() + 16 bytes after the nonce, which exactly fills the box.
    crypto_aead_xchacha20poly1305_ietf_encrypt(box.data() + kNonce, &written, text.data(), text.size(), ad.data(),
                                               ad.size(), nullptr, nonce.data(), key.bytes().data());
    return box;
}

// Seals the text laid out in a box, `piece` bytes at a time.
Bytes sealInPieces(ByteView text, const SecureBytes& key, ByteView ad, ByteView nonce, std::size_t piece) {
    Bytes box(kNonce + text.size() + kTag);
    std::copy(nonce.begin(), nonce.end(), box.begin());
    // The plaintext is put where the ciphertext will be, because the sealer works in place.
    std::copy(text.begin(), text.end(), box.begin() + kNonce);
    AeadStreamSealer sealer(key, nonce, ad);
    for (std::size_t at = 0; at < text.size(); at += piece) {
        // The last piece is cut to what remains: 65 bytes in pieces of 64 gives 64 and then 1.
        // With no text the loop does not run, and finish() still writes a tag.
        sealer.seal(std::span(box).subspan(kNonce + at, std::min(piece, text.size() - at)));
    }
    sealer.finish(std::span(box).last<kTag>());
    return box;
}

// Feeds the whole box, nonce and tag included, so small pieces also cut through those two. The
// result starts with the nonce, followed by the plaintext.
Bytes openInPieces(ByteView box, const SecureBytes& key, ByteView ad, std::size_t piece) {
    Bytes room;
    room.reserve(box.size());
    AeadStreamOpener opener(key, ad, std::move(room));
    // The opener is not told where the tag begins; it learns that the box has ended only when
    // finish() is called.
    for (std::size_t at = 0; at < box.size(); at += piece) opener.append(box.subspan(at, std::min(piece, box.size() - at)));
    return opener.finish();
}

TEST(AeadStreamTest, SameBytesAsTheOneShotCallHoweverCut) {
    const SecureBytes key(pseudoRandom(32, 1));
    const Bytes nonce = pseudoRandom(kNonce, 2);
    const Bytes ad = toBytes("share/0123456789abcdef");
    struct Case {
        std::size_t textBytes;
        std::vector<std::size_t> pieces;
    };
    // Pieces of one byte, around the 64-byte keystream block and the 16-byte
    // authenticator block, and of a transfer frame (whose cuts fall 24 bytes into a block).
    const std::vector<Case> cases = {
        {0, {1, 32768}},
        {1, {1, 7}},
        {63, {1, 16, 63, 64}},
        {64, {1, 17, 63, 64, 65}},
        {65, {1, 15, 64, 65}},
        {1000, {1, 3, 16, 63, 64, 65, 999, 1000}},
        {3 * 32768 + 5, {32768 - 24, 32768, 4096 + 1}},
        {std::size_t{64} << 20, {32768, (std::size_t{1} << 20) + 3}},
    };
    for (const Case& c : cases) {
        const Bytes text = pseudoRandom(c.textBytes, 3);
        // Runs each case again without associated data, since an empty input takes part in the tag
        // differently from a short one.
        for (const ByteView withAd : {ByteView(ad), ByteView()}) {
            const Bytes expected = oneShot(text, key, withAd, nonce);
            for (std::size_t piece : c.pieces) {
                SCOPED_TRACE(std::to_string(c.textBytes) + " bytes in pieces of " + std::to_string(piece) +
                             (withAd.empty() ? " without" : " with") + " associated data");
                // A plain comparison inside EXPECT_TRUE keeps a failure from printing megabytes of
                // bytes.
                EXPECT_TRUE(sealInPieces(text, key, withAd, nonce, piece) == expected);
                const Bytes opened = openInPieces(expected, key, withAd, piece);
                // Must stop the test on a mismatch, because the comparisons below would read past
                // the end of a shorter result.
                ASSERT_EQ(opened.size(), kNonce + text.size());
                EXPECT_TRUE(std::equal(nonce.begin(), nonce.end(), opened.begin()));
                EXPECT_TRUE(std::equal(text.begin(), text.end(), opened.begin() + kNonce));
            }
        }
    }
}

TEST(AeadStreamTest, AnAlteredOrShortBoxIsRefusedAndNoPlaintextLeaves) {
    DefaultCryptoBackend backend;
    const SecureBytes key(pseudoRandom(32, 4));
    const Bytes ad = toBytes("ad");
    // The box is 98444 bytes, fed below as three pieces of 32768 and one of 140. That last piece
    // holds 124 bytes of ciphertext and the tag, so damage can be placed in the first or the last
    // piece.
    const Bytes text = pseudoRandom(3 * 32768 + 100, 5);
    const Bytes box = backend.aeadEncrypt(text, key, ad);
    struct Case {
        const char* name;
        Bytes box;
        Bytes ad;
    };
    // Works on a copy, so each case carries one changed bit and the original stays intact for the
    // final check.
    const auto flipped = [&](std::size_t at) {
        Bytes b = box;
        b[at] ^= 0x01;
        return b;
    };
    const std::vector<Case> cases = {
        {"flipped tag byte", flipped(box.size() - 1), ad},
        {"flipped first tag byte", flipped(box.size() - kTag), ad},
        {"flipped ciphertext byte in the last piece", flipped(box.size() - kTag - 1), ad},
        {"flipped ciphertext byte in the first piece", flipped(kNonce), ad},
        {"flipped nonce byte", flipped(0), ad},
        {"truncated by a byte", Bytes(box.begin(), box.end() - 1), ad},
        {"tag missing", Bytes(box.begin(), box.end() - kTag), ad},
        {"shorter than nonce and tag", Bytes(box.begin(), box.begin() + kNonce + kTag - 1), ad},
        {"empty", {}, ad},
        {"other associated data", box, toBytes("ae")},
    };
    // Appending damaged data must not throw, because the tag can be judged only at the end. The
    // empty box appends nothing and still has to fail in finish().
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AeadStreamOpener opener(key, c.ad);
        for (std::size_t at = 0; at < c.box.size(); at += 32768) {
            opener.append(ByteView(c.box).subspan(at, std::min<std::size_t>(32768, c.box.size() - at)));
        }
        // The only way to the plaintext is finish(), and it refuses.
        EXPECT_THROW(opener.finish(), DecryptionFailure);
        // A failed finish() uses the opener up. Further calls count as misuse and give
        // logic_error, so a caller cannot retry its way to the data.
        EXPECT_THROW(opener.finish(), std::logic_error);
        EXPECT_THROW(opener.append(ByteView(box).first(1)), std::logic_error);
    }
    // The same opener over the intact box hands the plaintext over.
    EXPECT_EQ(openInPieces(box, key, ad, 32768), concat(ByteView(box).first(kNonce), text));
}

TEST(AeadStreamTest, TheBackendDrawsAFreshNonceAndChecksSizes) {
    DefaultCryptoBackend backend;
    const SecureBytes key(pseudoRandom(32, 6));
    // The filler serves as the plaintext: the 3 bytes between nonce and tag stay 'x' until they
    // are sealed in place, which is why decryption gives "xxx".
    Bytes first(kNonce + 3 + kTag, 'x');
    Bytes second = first;
    for (Bytes* box : {&first, &second}) {
        // The backend writes the nonce it draws into the span it is given, so the box is complete
        // without a separate copy.
        auto sealer = backend.aeadSealStream(std::span(*box).first(kNonce), key, {});
        sealer->seal(std::span(*box).subspan(kNonce, 3));
        sealer->finish(std::span(*box).last<kTag>());
        EXPECT_EQ(backend.aeadDecrypt(*box, key, {}), toBytes("xxx"));
    }
    // Key and text are the same in both boxes, so the difference comes from the nonce.
    EXPECT_NE(first, second);
    Bytes shortNonce(kNonce - 1);
    EXPECT_THROW(backend.aeadSealStream(shortNonce, key, {}), std::invalid_argument);
    // A 31-byte key is invalid_argument when sealing but DecryptionFailure when opening, so a
    // reader of boxes has one kind of failure to handle.
    EXPECT_THROW(AeadStreamSealer(SecureBytes(Bytes(31)), Bytes(kNonce), {}), std::invalid_argument);
    EXPECT_THROW(AeadStreamOpener(SecureBytes(Bytes(31)), {}), DecryptionFailure);
}

}  // namespace
}  // namespace ostrel::crypto
