#pragma once

#include <memory>
#include <optional>
#include <string>

#include <qcoro/qcorotask.h>

#include "crypto/primitives/asymmetric_key_pair.h"
#include "crypto/primitives/crypto_backend.h"
#include "link/device_identity.h"
#include "link/handshake_failure.h"
#include "link/pairing/handshake_offer.h"
#include "link/pairing/paired_session.h"
#include "link/peer_store.h"

namespace ostrel::link {

// The pairing handshake: a signed ephemeral X25519 exchange that yields a session key,
// a session id and a six-digit code the users compare.
//
// Each side commits to its offer before it reveals it, and reveals it only once it holds
// the peer's commitment. Without that, a device in the middle could wait for both offers
// and grind its own ephemeral keys until both screens showed the same code; with it, the
// middle must fix its keys before it sees either honest key, and any offer that differs
// from its commitment fails the handshake.
//
// Per side: offer(), send commitment(); once the peer's commitment has arrived,
// receiveCommitment() and send revealOffer(); once the peer's offer has arrived,
// accept() and send the proof; once the peer's proof has arrived, finish(). The
// handshake sends nothing itself: runHandshake (handshake_exchange.h) carries it.
class Handshake {
public:
    static constexpr std::size_t kKeyBytes = 32;
    static constexpr std::size_t kCommitmentBytes = 32;

    Handshake(crypto::CryptoBackend& backend, std::shared_ptr<const DeviceIdentity> identity, HandshakeRole role,
              std::optional<Bytes> bindingSecret = std::nullopt);
    ~Handshake();
    Handshake(const Handshake&) = delete;
    Handshake& operator=(const Handshake&) = delete;

    // Draws this attempt's ephemeral pair and builds this side's offer. The offer leaves
    // the handshake only through revealOffer(), once the peer has committed.
    QCoro::Task<void> offer();

    // BLAKE2b-256 over the commitment label and the offer's encoded bytes.
    static Bytes commitmentOf(crypto::CryptoBackend& backend, ByteView encodedOffer);
    // This side's commitment; HandshakeFailure "offer() must be called first".
    Bytes commitment() const;
    // Keeps the peer's commitment (the first one; later ones are ignored).
    // HandshakeFailure "malformed commitment" unless it is 32 bytes.
    void receiveCommitment(ByteView commitment);
    bool hasPeerCommitment() const { return m_peerCommitment.has_value(); }
    // The encoded offer to send; HandshakeFailure "offer revealed before the peer's
    // commitment" when the peer's commitment has not arrived.
    Bytes revealOffer() const;

    // Checks the peer's offer against its commitment and its keys, then signs the
    // transcript. Completes with this side's proof.
    QCoro::Task<HandshakeProof> accept(HandshakeOffer peerOffer, PeerStore& store);
    // Verifies the peer's proof and derives the session.
    QCoro::Task<PairedSession> finish(HandshakeProof peerProof, PeerStore& store);

private:
    Bytes transcript() const;

    crypto::CryptoBackend& m_backend;
    std::shared_ptr<const DeviceIdentity> m_identity;
    HandshakeRole m_role;
    std::optional<Bytes> m_bindingSecret;
    std::optional<crypto::AsymmetricKeyPair> m_ephemeral;
    std::optional<HandshakeOffer> m_offer;
    std::optional<Bytes> m_peerCommitment;
    std::optional<HandshakeOffer> m_peerOffer;
};

// The printed code of a digest: its first four bytes as an unsigned big-endian number,
// modulo 1,000,000, as six digits split "ddd ddd".
std::string shortAuthenticationString(ByteView digest);

}  // namespace ostrel::link
