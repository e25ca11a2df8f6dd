/*
 * Carries out the backend's encryption, hashing, key derivation, key agreement and signatures on
 * libsodium, with the Argon2 reference library for parameter sets libsodium does not take. The
 * constructor initialises libsodium before a method can run. The methods check lengths that
 * libsodium cannot see, since it receives bare pointers for fixed-size keys, nonces and
 * signatures. Sealing and opening share one box layout, nonce then ciphertext then tag, in both
 * the copying and the in-place forms. Key derivation goes through free functions that take plain
 * views and numbers, so they can be called without a backend object.
 */
#include "crypto/primitives/default_crypto_backend.h"

#include <argon2.h>
#include <sodium.h>

#include <algorithm>
#include <stdexcept>

#include "crypto/primitives/crypto_errors.h"

namespace ostrel::crypto {

namespace {

constexpr std::size_t kHkdfOutputBytes = 32;
// Both BLAKE2b methods compute this full size and then cut it, so that they agree for the same
// input and length.
constexpr std::size_t kBlake2bDigestBytes = 64;

// libsodium reads 32 bytes from the key pointer whatever the buffer holds, so a shorter key would
// be read past its end.
void requireKeyLength(const SecureBytes& key) {
    if (key.bytes().size() != crypto_aead_xchacha20poly1305_ietf_KEYBYTES) {
        throw std::invalid_argument("key must be 32 bytes");
    }
}

}  // namespace

namespace primitives {

// HKDF in two steps: the input key material is condensed into one 64-byte key, which then
// generates output blocks until length is covered.
SecureBytes hkdfSha512(ByteView ikm, ByteView salt, ByteView info, std::size_t length) {
    constexpr std::size_t kHash = crypto_auth_hmacsha512_BYTES;
    // The block counter is a single byte, so at most 255 blocks of 64 bytes, 16320 bytes in total,
    // can be produced.
    if (length > 255 * kHash) throw std::invalid_argument("HKDF output is too long");

    // Extract: PRK = HMAC(salt, IKM). An empty salt keys HMAC with zero bytes, which is
    // what HMAC does with an all-zero salt of the hash length. An empty view may hold a
    // null pointer, which libsodium's arguments must never be: it gets a real zero byte.
    static const std::uint8_t kNoSalt = 0;
    SecureBytes prk = SecureBytes::zeros(kHash);
    crypto_auth_hmacsha512_state st;
    crypto_auth_hmacsha512_init(&st, salt.empty() ? &kNoSalt : salt.data(), salt.size());
    crypto_auth_hmacsha512_update(&st, ikm.data(), ikm.size());
    crypto_auth_hmacsha512_final(&st, prk.mutableData());

    // Expand: T(i) = HMAC(PRK, T(i-1) ‖ info ‖ i).
    Bytes okm;
    // Whole blocks are appended, so the buffer can overshoot length by up to 63 bytes. Reserving
    // one block more keeps insert from reallocating, which would leave a copy of the output in
    // freed memory.
    okm.reserve(length + kHash);
    std::uint8_t block[kHash];
    std::size_t blockLen = 0;
    // A 32-byte request takes one pass, a 100-byte request two. The length check above ends the
    // loop before a wrapped counter could be used.
    for (std::uint8_t counter = 1; okm.size() < length; ++counter) {
        crypto_auth_hmacsha512_init(&st, prk.bytes().data(), kHash);
        // On the first pass blockLen is 0, so T(0) is empty and the uninitialised block is not
        // read.
        crypto_auth_hmacsha512_update(&st, block, blockLen);
        crypto_auth_hmacsha512_update(&st, info.data(), info.size());
        crypto_auth_hmacsha512_update(&st, &counter, 1);
        crypto_auth_hmacsha512_final(&st, block);
        blockLen = kHash;
        okm.insert(okm.end(), block, block + kHash);
    }
    // The last block is output key material and the HMAC state derives from the PRK; both lie on
    // the stack and would otherwise stay there after the return.
    sodium_memzero(block, sizeof block);
    sodium_memzero(&st, sizeof st);
    prk.destroy();
    // Drops the surplus of the last block: for 32 bytes, the first half of T(1) is kept.
    okm.resize(length);
    return SecureBytes(std::move(okm));
}

SecureBytes argon2idRaw(ByteView password, ByteView salt, int memoryKib, int iterations,
                        int parallelism, std::size_t tagLength) {
    // Rules out zero and negative values before the casts to unsigned types below, where -1 would
    // become a huge cost.
    if (memoryKib < 1 || iterations < 1 || parallelism < 1) {
        throw std::invalid_argument("Argon2id parameters must be positive");
    }
    SecureBytes tag = SecureBytes::zeros(tagLength);
    // libsodium is the faster of the two, but it computes one lane only and wants a
    // 16-byte salt; everything else goes to the reference library.
    if (parallelism == 1 && salt.size() == crypto_pwhash_SALTBYTES && tagLength >= crypto_pwhash_BYTES_MIN &&
        static_cast<unsigned long long>(iterations) >= crypto_pwhash_argon2id_OPSLIMIT_MIN &&
        static_cast<std::size_t>(memoryKib) * 1024 >= crypto_pwhash_argon2id_MEMLIMIT_MIN) {
        // libsodium counts memory in bytes, not KiB: 65536 KiB is passed as 67108864. The cast
        // comes before the multiplication so that it is not done in int.
        const int rc = crypto_pwhash(tag.mutableData(), tagLength,
                                     reinterpret_cast<const char*>(password.data()), password.size(),
                                     salt.data(), static_cast<unsigned long long>(iterations),
                                     static_cast<std::size_t>(memoryKib) * 1024, crypto_pwhash_ALG_ARGON2ID13);
        if (rc != 0) throw std::runtime_error("Argon2id ran out of memory");
        return tag;
    }
    // The reference library takes iterations before memory, the reverse of this function's
    // parameters, and wants the memory in KiB.
    const int rc = argon2id_hash_raw(static_cast<std::uint32_t>(iterations), static_cast<std::uint32_t>(memoryKib),
                                     static_cast<std::uint32_t>(parallelism), password.data(), password.size(),
                                     salt.data(), salt.size(), tag.mutableData(), tagLength);
    if (rc != ARGON2_OK) throw std::invalid_argument(std::string("Argon2id failed: ") + argon2_error_message(rc));
    return tag;
}

}  // namespace primitives

DefaultCryptoBackend::DefaultCryptoBackend() {
    // sodium_init returns 1 when the library is already initialised, so only a negative result is
    // a failure and further instances can be constructed.
    if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
}

Bytes DefaultCryptoBackend::aeadEncrypt(ByteView plaintext, const SecureBytes& key, ByteView associatedData,
                                        std::optional<ByteView> nonce) {
    // The nonce is checked before the key is touched, which fixes the error a caller sees when
    // both are bad.
    if (nonce && nonce->size() != kNonceBytes) throw std::invalid_argument("nonce must be 24 bytes");
    requireKeyLength(key);  // throws KeyDestroyedError first when destroyed
    // Five bytes of plaintext make a box of 24 + 5 + 16 = 45 bytes.
    Bytes box(kNonceBytes + plaintext.size() + kTagBytes);
    if (nonce) {
        std::copy(nonce->begin(), nonce->end(), box.begin());
    } else {
        // A random 24-byte nonce is long enough that repeats under one key are negligible, so no
        // counter has to be kept.
        randombytes_buf(box.data(), kNonceBytes);
    }
    unsigned long long written = 0;
    // The ciphertext is written behind the nonce with the tag directly after it, filling the box
    // exactly; the nonce is read back from the front of the box.
    crypto_aead_xchacha20poly1305_ietf_encrypt(box.data() + kNonceBytes, &written, plaintext.data(), plaintext.size(),
                                               associatedData.data(), associatedData.size(), nullptr, box.data(),
                                               key.bytes().data());
    return box;
}

Bytes DefaultCryptoBackend::aeadDecrypt(ByteView box, const SecureBytes& key, ByteView associatedData) {
    // Keeps the subtraction below from wrapping. A box of exactly 40 bytes passes and stands for
    // an empty plaintext.
    if (box.size() < kNonceBytes + kTagBytes) throw DecryptionFailure();
    const ByteView keyBytes = key.bytes();  // KeyDestroyedError is not converted
    // A key of the wrong length counts as a failed open here, whereas sealing reports it as
    // std::invalid_argument.
    if (keyBytes.size() != crypto_aead_xchacha20poly1305_ietf_KEYBYTES) throw DecryptionFailure();
    Bytes plain(box.size() - kNonceBytes - kTagBytes);
    unsigned long long written = 0;
    // The length passed in covers ciphertext and tag: for a 45-byte box it is 21, of which 5 are
    // text.
    const int rc = crypto_aead_xchacha20poly1305_ietf_decrypt(
        plain.data(), &written, nullptr, box.data() + kNonceBytes, box.size() - kNonceBytes, associatedData.data(),
        associatedData.size(), box.data(), keyBytes.data());
    if (rc != 0) throw DecryptionFailure();
    return plain;
}

void DefaultCryptoBackend::aeadEncryptInPlace(std::span<std::uint8_t> box, const SecureBytes& key,
                                              ByteView associatedData) {
    if (box.size() < kNonceBytes + kTagBytes) throw std::invalid_argument("box must hold a nonce and a tag");
    requireKeyLength(key);
    // Overwrites whatever the caller left in the first 24 bytes, so sealing the same buffer again
    // uses a new nonce.
    randombytes_buf(box.data(), kNonceBytes);
    unsigned long long written = 0;
    // libsodium seals in place when the text and the ciphertext start at the same byte.
    crypto_aead_xchacha20poly1305_ietf_encrypt(box.data() + kNonceBytes, &written, box.data() + kNonceBytes,
                                               box.size() - kNonceBytes - kTagBytes, associatedData.data(),
                                               associatedData.size(), nullptr, box.data(), key.bytes().data());
}

std::size_t DefaultCryptoBackend::aeadDecryptInPlace(std::span<std::uint8_t> box, const SecureBytes& key,
                                                     ByteView associatedData) {
    if (box.size() < kNonceBytes + kTagBytes) throw DecryptionFailure();
    // Fetching the key before the tag check lets a destroyed key surface as KeyDestroyedError
    // instead of a failed authentication.
    const ByteView keyBytes = key.bytes();
    if (keyBytes.size() != crypto_aead_xchacha20poly1305_ietf_KEYBYTES) throw DecryptionFailure();
    // In a 45-byte box the text is 5 bytes at offset 24 and the tag starts at offset 29.
    const std::size_t textBytes = box.size() - kNonceBytes - kTagBytes;
    std::uint8_t* text = box.data() + kNonceBytes;
    // The tag is checked first, writing nothing (libsodium only verifies when it is given
    // no output), so a box that does not open is left as it was and can be tried again
    // with another key. Then the keystream is XORed in where the text lies, as the
    // one-shot open does: XChaCha20 from block 1 (block 0 keyed the authenticator).
    if (crypto_aead_xchacha20poly1305_ietf_decrypt_detached(nullptr, nullptr, text, textBytes, text + textBytes,
                                                            associatedData.data(), associatedData.size(), box.data(),
                                                            keyBytes.data()) != 0) {
        throw DecryptionFailure();
    }
    // XOR with the same keystream turns ciphertext into plaintext byte by byte, so source and
    // target may be the same. The tag behind the text is not touched.
    crypto_stream_xchacha20_xor_ic(text, text, textBytes, box.data(), 1, keyBytes.data());
    return textBytes;
}

Bytes DefaultCryptoBackend::randomBytes(std::size_t n) {
    Bytes out(n);
    // An empty draw has no buffer to point at, and libsodium's pointer may not be null.
    if (n > 0) randombytes_buf(out.data(), n);
    return out;
}

Bytes DefaultCryptoBackend::blake2b(ByteView data, std::size_t length) {
    // Always the 64-byte digest cut short: a shorter digest parameter is another function.
    Bytes digest(kBlake2bDigestBytes);
    // The null key of length 0 selects the unkeyed hash.
    crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
    // Asking for 32 returns the first 32 bytes; asking for 100 returns all 64.
    digest.resize(std::min(length, kBlake2bDigestBytes));
    return digest;
}

Bytes DefaultCryptoBackend::blake2bOfParts(std::span<const ByteView> parts, std::size_t length) {
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, kBlake2bDigestBytes);
    // Feeding the parts in order hashes the same byte stream as their concatenation. Part
    // boundaries leave no trace: "ab", "c" and "a", "bc" give one digest.
    for (ByteView part : parts) crypto_generichash_update(&state, part.data(), part.size());
    Bytes digest(kBlake2bDigestBytes);
    crypto_generichash_final(&state, digest.data(), digest.size());
    // The state buffers input bytes, and the parts can be key material.
    sodium_memzero(&state, sizeof state);
    digest.resize(std::min(length, kBlake2bDigestBytes));
    return digest;
}

SecureBytes DefaultCryptoBackend::hkdf(ByteView info, ByteView inputKeyMaterial, ByteView salt) {
    // The order changes from info, key material, salt to key material, salt, info. All three have
    // the same type, so the compiler would not notice a swap.
    return primitives::hkdfSha512(inputKeyMaterial, salt, info, kHkdfOutputBytes);
}

SecureBytes DefaultCryptoBackend::argon2id(const KdfParams& params, ByteView password, ByteView salt) {
    // Runs first so that rejected parameters cost no hashing; argon2idRaw itself only asks for
    // positive numbers.
    params.validate();
    return primitives::argon2idRaw(password, salt, params.memoryKib, params.iterations, params.parallelism);
}

SecureBytes DefaultCryptoBackend::x25519(const SecureBytes& privateKey, ByteView peerPublicKey) {
    // A destroyed private key throws here, before either length is looked at.
    const ByteView priv = privateKey.bytes();
    if (priv.size() != crypto_scalarmult_SCALARBYTES) throw InvalidParametersError("X25519 private key must be 32 bytes");
    if (peerPublicKey.size() != crypto_scalarmult_BYTES) throw InvalidParametersError("X25519 public key must be 32 bytes");
    SecureBytes shared = SecureBytes::zeros(crypto_scalarmult_BYTES);
    // The return value must be checked, since a refused peer key leaves no usable secret in the
    // buffer.
    if (crypto_scalarmult(shared.mutableData(), priv.data(), peerPublicKey.data()) != 0) {
        // libsodium refuses a peer key of low order (the shared secret would be all zeros).
        shared.destroy();
        throw InvalidParametersError("X25519 peer public key is of low order");
    }
    return shared;
}

AsymmetricKeyPair DefaultCryptoBackend::generateX25519KeyPair() {
    SecureBytes priv = SecureBytes::zeros(crypto_box_SECRETKEYBYTES);
    Bytes pub(crypto_box_PUBLICKEYBYTES);
    crypto_box_keypair(pub.data(), priv.mutableData());
    return AsymmetricKeyPair{std::move(priv), std::move(pub)};
}

AsymmetricKeyPair DefaultCryptoBackend::generateEd25519KeyPair() {
    Bytes seed = randomBytes(crypto_sign_SEEDBYTES);
    AsymmetricKeyPair pair = ed25519FromSeed(seed);
    // The seed is the private key and sits in plain Bytes, which do not clear themselves; the pair
    // already holds its own copy.
    sodium_memzero(seed.data(), seed.size());
    return pair;
}

AsymmetricKeyPair DefaultCryptoBackend::ed25519FromSeed(ByteView seed) {
    if (seed.size() != crypto_sign_SEEDBYTES) throw InvalidParametersError("Ed25519 seed must be 32 bytes");
    Bytes pub(crypto_sign_PUBLICKEYBYTES);
    Bytes sk(crypto_sign_SECRETKEYBYTES);
    crypto_sign_seed_keypair(pub.data(), sk.data(), seed.data());
    // The expanded secret key begins with the seed, so this temporary is as secret as the seed and
    // is wiped once the public key is known.
    sodium_memzero(sk.data(), sk.size());
    // The pair keeps the 32-byte seed, not the 64-byte expanded key; sign rebuilds the latter from
    // seed and public key.
    return AsymmetricKeyPair{SecureBytes::copyOf(seed), std::move(pub)};
}

Bytes DefaultCryptoBackend::sign(ByteView message, const SecureBytes& privateSeed, ByteView publicKey) {
    const ByteView seed = privateSeed.bytes();
    if (seed.size() != crypto_sign_SEEDBYTES || publicKey.size() != crypto_sign_PUBLICKEYBYTES) {
        throw InvalidParametersError("Ed25519 keys must be 32 bytes");
    }
    // libsodium's secret key is seed ‖ public key.
    SecureBytes sk = SecureBytes::zeros(crypto_sign_SECRETKEYBYTES);
    std::copy(seed.begin(), seed.end(), sk.mutableData());
    std::copy(publicKey.begin(), publicKey.end(), sk.mutableData() + crypto_sign_SEEDBYTES);
    Bytes signature(crypto_sign_BYTES);
    crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(), sk.bytes().data());
    sk.destroy();
    return signature;
}

// Wrong lengths return false before libsodium reads a fixed 32-byte key and 64-byte signature
// through bare pointers.
bool DefaultCryptoBackend::verify(ByteView message, ByteView publicKey, ByteView signature) noexcept {
    if (publicKey.size() != crypto_sign_PUBLICKEYBYTES || signature.size() != crypto_sign_BYTES) return false;
    return crypto_sign_verify_detached(signature.data(), message.data(), message.size(), publicKey.data()) == 0;
}

}  // namespace ostrel::crypto
