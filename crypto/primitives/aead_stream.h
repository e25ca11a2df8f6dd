#pragma once

#include <sodium.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "crypto/primitives/bytes.h"
#include "crypto/primitives/secure_bytes.h"

namespace ostrel::crypto {

// XChaCha20-Poly1305 (IETF) over a box of nonce (24) ‖ ciphertext ‖ tag (16) that is
// written or read a piece at a time, so that a large box can be on the wire while the
// rest of it is still being sealed, or opened while the rest is still arriving. The
// pieces may be cut anywhere; the bytes are exactly those of the one-shot AEAD.
class AeadStreamCipher {
public:
    AeadStreamCipher(const AeadStreamCipher&) = delete;
    AeadStreamCipher& operator=(const AeadStreamCipher&) = delete;
    ~AeadStreamCipher();

protected:
    AeadStreamCipher() = default;
    // The key is 32 bytes; std::invalid_argument unless the nonce is 24.
    void start(const std::uint8_t* key, ByteView nonce, ByteView associatedData);
    // XORs the keystream into `out` from `in` (which may be the same bytes) and feeds the
    // ciphertext to the authenticator.
    void crypt(const std::uint8_t* in, std::uint8_t* out, std::size_t n, bool inIsCiphertext);
    void computeTag(std::uint8_t tag[16]);
    void wipeState() noexcept;

private:
    crypto_onetimeauth_poly1305_state m_auth{};
    std::uint8_t m_subkey[32]{};
    std::uint8_t m_nonce[12]{};
    std::uint64_t m_position = 0;  // bytes of text so far
    std::uint64_t m_associatedBytes = 0;
};

// Seals in place: the caller lays out the box, the sealer is given the nonce, then the
// text in order, then writes the tag.
class AeadStreamSealer : public AeadStreamCipher {
public:
    // std::invalid_argument unless the key is 32 bytes and the nonce 24.
    AeadStreamSealer(const SecureBytes& key, ByteView nonce, ByteView associatedData);
    // Encrypts the next bytes of the text where they lie.
    void seal(std::span<std::uint8_t> text);
    // The 16-byte tag over everything sealed; nothing may be sealed after it.
    void finish(std::span<std::uint8_t, 16> tag);
};

// Opens a box fed in pieces into memory the caller owns: the first 24 bytes are its
// nonce, the last 16 its tag. For a caller that turns the text into something else as it
// arrives (a transfer decodes it straight into its one buffer) instead of keeping a copy
// of the whole box: what it writes is unauthenticated, and the caller keeps it unused
// until finish() has checked the tag, and drops it when the check fails.
class AeadStreamDecrypter : public AeadStreamCipher {
public:
    // DecryptionFailure for a key that is not 32 bytes.
    AeadStreamDecrypter(const SecureBytes& key, ByteView associatedData);
    ~AeadStreamDecrypter();

    // Takes the next bytes of the box and writes the text they complete at `out` (room
    // for boxBytes.size() bytes, apart from them); returns how many it wrote.
    // The nonce and the last 16 bytes seen (which may be the tag) are held back.
    std::size_t append(ByteView boxBytes, std::uint8_t* out);
    // DecryptionFailure for a box shorter than a nonce and a tag or a tag that does not
    // match; the decrypter is spent either way.
    void finish();
    // The nonce, once its 24 bytes have arrived.
    ByteView nonce() const { return ByteView(m_nonce, m_nonceBytes); }
    std::size_t boxBytesSeen() const { return m_seen; }

private:
    std::size_t take(const std::uint8_t* data, std::size_t n, std::uint8_t* out);

    std::uint8_t m_key[32]{};  // kept until the nonce has arrived
    Bytes m_associatedData;
    std::uint8_t m_nonce[24]{};
    std::size_t m_nonceBytes = 0;
    std::uint8_t m_held[16]{};  // the last bytes seen, which may be the tag
    std::size_t m_heldBytes = 0;
    std::size_t m_seen = 0;
    bool m_spent = false;
};

// Opens a box fed in pieces into a buffer of its own, handed over only once the tag has
// been checked; on a bad tag it is zeroed and never leaves.
class AeadStreamOpener {
public:
    // `room` is an empty buffer the plaintext is written into, reserved by the caller for
    // the box it expects (it grows past that as any vector would). DecryptionFailure for a
    // key that is not 32 bytes.
    AeadStreamOpener(const SecureBytes& key, ByteView associatedData, Bytes room = {});
    ~AeadStreamOpener();

    void append(ByteView boxBytes);
    // Checks the tag and hands over the opened box: the nonce followed by the plaintext
    // (the tag dropped). DecryptionFailure for a box shorter than a nonce and a tag or a
    // tag that does not match; the buffer is zeroed and the opener is spent either way.
    Bytes finish();
    std::size_t boxBytesSeen() const { return m_decrypter.boxBytesSeen(); }

private:
    AeadStreamDecrypter m_decrypter;
    Bytes m_opened;  // room for the nonce, then the plaintext so far
};

}  // namespace ostrel::crypto
