/*
 * Seals and opens XChaCha20-Poly1305 boxes piece by piece. The base class holds the text position
 * and the running authenticator: start() sets them up, crypt() advances both, and computeTag()
 * closes the authenticator and wipes the secrets. The sealer drives these steps directly, while
 * the decrypter first collects the nonce and keeps back what may be the tag; the opener adds a
 * buffer of its own around a decrypter. Decrypted text exists before the tag is checked, so
 * finish() has to succeed before anyone uses it.
 */
#include "crypto/primitives/aead_stream.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "crypto/primitives/crypto_errors.h"

namespace ostrel::crypto {

namespace {

constexpr std::size_t kNonce = 24;
constexpr std::size_t kTag = 16;
constexpr std::size_t kBlock = 64;
const std::uint8_t kZeros[16] = {};

void storeLe64(std::uint8_t out[8], std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

AeadStreamCipher::~AeadStreamCipher() { wipeState(); }

void AeadStreamCipher::wipeState() noexcept {
    sodium_memzero(&m_auth, sizeof m_auth);
    sodium_memzero(m_subkey, sizeof m_subkey);
}

void AeadStreamCipher::start(const std::uint8_t* key, ByteView nonce, ByteView associatedData) {
    if (nonce.size() != kNonce) throw std::invalid_argument("nonce must be 24 bytes");
    // The extended nonce: its first 16 bytes derive a subkey, the last 8 follow four zero
    // bytes as the ChaCha20 nonce.
    crypto_core_hchacha20(m_subkey, nonce.data(), key, nullptr);
    std::memset(m_nonce, 0, 4);
    std::memcpy(m_nonce + 4, nonce.data() + 16, 8);
    // Block 0 of the keystream keys the authenticator; the text starts at block 1.
    std::uint8_t block0[kBlock] = {};
    crypto_stream_chacha20_ietf(block0, sizeof block0, m_nonce, m_subkey);
    crypto_onetimeauth_poly1305_init(&m_auth, block0);
    sodium_memzero(block0, sizeof block0);
    crypto_onetimeauth_poly1305_update(&m_auth, associatedData.data(), associatedData.size());
    // Zeros fill up to a 16-byte boundary; the outer modulo makes a full multiple add none: 20
    // bytes take 12, 32 take 0.
    crypto_onetimeauth_poly1305_update(&m_auth, kZeros, (16 - associatedData.size() % 16) % 16);
    m_associatedBytes = associatedData.size();
    m_position = 0;
}

void AeadStreamCipher::crypt(const std::uint8_t* in, std::uint8_t* out, std::size_t n, bool inIsCiphertext) {
    if (n == 0) return;
    // 32-bit block counter from 1: at most 256 GiB of text.
    if (m_position + n > (std::uint64_t{1} << 32) * kBlock - kBlock) throw std::length_error("text too long");
    // Ciphertext is authenticated before the XOR when opening, since `out` may overwrite it, and
    // after the XOR when sealing, since it does not exist earlier.
    if (inIsCiphertext) crypto_onetimeauth_poly1305_update(&m_auth, in, n);
    std::size_t done = 0;
    // A piece that starts inside a block takes the rest of that block's keystream first.
    if (const std::size_t within = m_position % kBlock; within != 0) {
        // XORing a zeroed block yields the bare keystream. At position 70 that is the block with
        // counter 2, used from its byte 6 for at most 58 bytes.
        std::uint8_t stream[kBlock] = {};
        crypto_stream_chacha20_ietf_xor_ic(stream, stream, kBlock, m_nonce,
                                           static_cast<std::uint32_t>(1 + m_position / kBlock), m_subkey);
        done = std::min(n, kBlock - within);
        for (std::size_t i = 0; i < done; ++i) out[i] = in[i] ^ stream[within + i];
        sodium_memzero(stream, sizeof stream);
    }
    if (done < n) {
        crypto_stream_chacha20_ietf_xor_ic(out + done, in + done, n - done, m_nonce,
                                           static_cast<std::uint32_t>(1 + (m_position + done) / kBlock), m_subkey);
    }
    if (!inIsCiphertext) crypto_onetimeauth_poly1305_update(&m_auth, out, n);
    m_position += n;
}

void AeadStreamCipher::computeTag(std::uint8_t tag[16]) {
    crypto_onetimeauth_poly1305_update(&m_auth, kZeros, (16 - m_position % 16) % 16);
    std::uint8_t lengths[16];
    // Both lengths end the authenticated input, associated data first, so moving bytes between the
    // two fields changes the tag.
    storeLe64(lengths, m_associatedBytes);
    storeLe64(lengths + 8, m_position);
    crypto_onetimeauth_poly1305_update(&m_auth, lengths, sizeof lengths);
    crypto_onetimeauth_poly1305_final(&m_auth, tag);
    wipeState();
}

AeadStreamSealer::AeadStreamSealer(const SecureBytes& key, ByteView nonce, ByteView associatedData) {
    const ByteView keyBytes = key.bytes();
    if (keyBytes.size() != 32) throw std::invalid_argument("key must be 32 bytes");
    start(keyBytes.data(), nonce, associatedData);
}

void AeadStreamSealer::seal(std::span<std::uint8_t> text) { crypt(text.data(), text.data(), text.size(), false); }

void AeadStreamSealer::finish(std::span<std::uint8_t, 16> tag) { computeTag(tag.data()); }

// The key and associated data are copied because start() must wait for the whole nonce, which may
// take several append() calls.
AeadStreamDecrypter::AeadStreamDecrypter(const SecureBytes& key, ByteView associatedData)
    : m_associatedData(associatedData.begin(), associatedData.end()) {
    const ByteView keyBytes = key.bytes();
    if (keyBytes.size() != sizeof m_key) throw DecryptionFailure();
    std::memcpy(m_key, keyBytes.data(), sizeof m_key);
}

AeadStreamDecrypter::~AeadStreamDecrypter() {
    sodium_memzero(m_key, sizeof m_key);
    sodium_memzero(m_held, sizeof m_held);
}

std::size_t AeadStreamDecrypter::append(ByteView boxBytes, std::uint8_t* out) {
    if (m_spent) throw std::logic_error("the decrypter is spent");
    // An empty piece may come without storage, and memcpy must not see its null pointer.
    if (boxBytes.empty()) return 0;
    m_seen += boxBytes.size();
    const std::uint8_t* data = boxBytes.data();
    const std::size_t n = boxBytes.size();
    // The last 16 bytes seen may be the tag: they are held back until more follows.
    if (m_heldBytes + n <= kTag) {
        std::memcpy(m_held + m_heldBytes, data, n);
        m_heldBytes += n;
        return 0;
    }
    // All but the newest 16 bytes go on, oldest first. With 16 held and 10 new, 10 held bytes
    // leave, 6 stay and the 10 new ones join them. With 5 held and 100 new, the 5 leave, then 84
    // new ones, and the last 16 are held.
    const std::size_t releasedHeld = std::min(m_heldBytes, m_heldBytes + n - kTag);
    std::size_t written = take(m_held, releasedHeld, out);
    // The two ranges can overlap, which memcpy does not allow.
    std::memmove(m_held, m_held + releasedHeld, m_heldBytes - releasedHeld);
    m_heldBytes -= releasedHeld;
    const std::size_t direct = n - (kTag - m_heldBytes);
    written += take(data, direct, out + written);
    std::memcpy(m_held + m_heldBytes, data + direct, n - direct);
    m_heldBytes += n - direct;
    return written;
}

std::size_t AeadStreamDecrypter::take(const std::uint8_t* data, std::size_t n, std::uint8_t* out) {
    // Bytes go to the nonce until it has 24, and yield no text; whatever is left of the completing
    // piece is decrypted at once.
    if (m_nonceBytes < kNonce) {
        const std::size_t nonce = std::min(n, kNonce - m_nonceBytes);
        std::memcpy(m_nonce + m_nonceBytes, data, nonce);
        m_nonceBytes += nonce;
        data += nonce;
        n -= nonce;
        if (m_nonceBytes < kNonce) return 0;
        start(m_key, ByteView(m_nonce, kNonce), m_associatedData);
        sodium_memzero(m_key, sizeof m_key);
    }
    crypt(data, out, n, true);
    return n;
}

void AeadStreamDecrypter::finish() {
    if (m_spent) throw std::logic_error("the decrypter is spent");
    // Set before the checks, so a failed finish() leaves the decrypter spent too.
    m_spent = true;
    std::uint8_t tag[kTag];
    // Both being full means at least 40 bytes came and start() has run, which computeTag() depends
    // on; a 39-byte box leaves the nonce one byte short.
    bool ok = m_nonceBytes == kNonce && m_heldBytes == kTag;
    if (ok) {
        computeTag(tag);
        ok = crypto_verify_16(tag, m_held) == 0;
        sodium_memzero(tag, sizeof tag);
    }
    sodium_memzero(m_key, sizeof m_key);
    if (!ok) throw DecryptionFailure();
}

AeadStreamOpener::AeadStreamOpener(const SecureBytes& key, ByteView associatedData, Bytes room)
    : m_decrypter(key, associatedData), m_opened(std::move(room)) {
    // The nonce's 24 bytes are set aside now and filled in by finish(), so the text never has to
    // shift.
    m_opened.assign(kNonce, 0);
}

AeadStreamOpener::~AeadStreamOpener() {
    if (!m_opened.empty()) sodium_memzero(m_opened.data(), m_opened.size());
}

void AeadStreamOpener::append(ByteView boxBytes) {
    const std::size_t at = m_opened.size();
    m_opened.resize(at + boxBytes.size());
    // Shrinks to what was really written: a first piece of 100 bytes yields 60, as 24 are nonce
    // and 16 are held.
    m_opened.resize(at + m_decrypter.append(boxBytes, m_opened.data() + at));
}

Bytes AeadStreamOpener::finish() {
    try {
        m_decrypter.finish();
    } catch (...) {
        if (!m_opened.empty()) sodium_memzero(m_opened.data(), m_opened.size());
        // Swapping with an empty vector releases the storage, which clear() would keep.
        Bytes().swap(m_opened);
        throw;
    }
    const ByteView nonce = m_decrypter.nonce();
    std::copy(nonce.begin(), nonce.end(), m_opened.begin());
    return std::move(m_opened);
}

}  // namespace ostrel::crypto
