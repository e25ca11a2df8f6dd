#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "crypto/primitives/bytes.h"
#include "crypto/primitives/crypto_backend.h"
#include "crypto/primitives/secure_bytes.h"

namespace ostrel::sync_auth {

// How two devices of one account prove to each other that they hold the account's shared
// device secret, and seal everything they say afterwards.
//
// Each side sends a hello: a fresh 32-byte challenge, followed by its device signing key
// when it has one. The transcript binds both hellos in a fixed order (the side with the
// smaller challenge first) under a label of its own; each proof is a MAC of the secret
// over the prover's position and the transcript, each identity signature covers the same,
// and the session key comes from the secret and the transcript. So a proof or signature
// is good for one position in one conversation only: relaying a device's answers into
// another conversation, or back to itself, proves nothing.

inline constexpr std::size_t kChallengeBytes = 32;
inline constexpr std::size_t kKeyBytes = 32;
inline constexpr std::size_t kProofBytes = 32;

struct Hello {
    Bytes challenge;
    // The Ed25519 signing public key, when the device has an identity.
    std::optional<Bytes> signingKey;
};
Bytes encodeHello(const Hello& hello);
// Nothing unless 32 bytes (challenge) or 64 (challenge and key).
std::optional<Hello> decodeHello(ByteView body);

struct Transcript {
    Bytes bytes;
    // Whether this side's challenge sorts first.
    bool weAreFirst = false;
};
// Nothing when both challenges are equal (an echoed challenge).
std::optional<Transcript> transcriptOf(const Hello& own, const Hello& peer);

// The proof the side in the given position sends: the first 32 bytes of the BLAKE2b-512
// digest of secret ‖ label ‖ position ‖ transcript.
Bytes proof(crypto::CryptoBackend& backend, const crypto::SecureBytes& secret, const Transcript& transcript,
            bool proverFirst);
// What the side in the given position signs with its device identity.
Bytes identityStatement(const Transcript& transcript, bool signerFirst);
crypto::SecureBytes sessionKey(crypto::CryptoBackend& backend, const crypto::SecureBytes& secret,
                               const Transcript& transcript);

// {"pk","sig"} in standard base64; nothing for anything else (at most 1 KiB, flat).
struct IdentityProof {
    Bytes publicKey;
    Bytes signature;
};
Bytes encodeIdentityProof(const IdentityProof& proof);
std::optional<IdentityProof> decodeIdentityProof(ByteView body);

// Seals and opens the messages of one session: XChaCha20-Poly1305 under the session key,
// the message type as associated data, a nonce made of the sender's position and a
// counter, so that each side accepts every message of the other exactly once and in order.
// Both sides know the next nonce, so a box to a peer that reads them may leave it out
// (`implicitNonce`): 24 bytes less on every message. `open` takes either form.
class MessageSealer {
public:
    MessageSealer(crypto::CryptoBackend& backend, crypto::SecureBytes key, bool weAreFirst)
        : m_backend(backend), m_key(std::move(key)), m_weAreFirst(weAreFirst) {}
    ~MessageSealer() { m_key.destroy(); }
    MessageSealer(const MessageSealer&) = delete;
    MessageSealer& operator=(const MessageSealer&) = delete;

    Bytes seal(const std::string& type, ByteView body, bool implicitNonce = false);
    // Nothing for a box that does not open as the peer's next message, with its nonce or
    // without.
    std::optional<Bytes> open(const std::string& type, ByteView box);

private:
    Bytes nonce(bool fromFirst, std::uint64_t counter) const;

    crypto::CryptoBackend& m_backend;
    crypto::SecureBytes m_key;
    bool m_weAreFirst;
    std::uint64_t m_sent = 0;
    std::uint64_t m_received = 0;
};

}  // namespace ostrel::sync_auth
