/*
 * Runs one side of a commit-then-reveal key agreement and turns it into a session. The calls go
 * offer(), commitment(), receiveCommitment(), revealOffer(), accept(), finish(), and state kept
 * from earlier steps lets later ones throw HandshakeFailure when something they need is absent. An
 * offer is revealed only once the peer has committed to its own, so the peer cannot pick its keys
 * after seeing ours. Both sides then sign one common transcript, which also feeds the session key,
 * the session id and the short code.
 */
#include "link/pairing/handshake.h"

#include <cstdio>

#include "crypto/primitives/constant_time.h"
#include "crypto/primitives/crypto_errors.h"
#include "link/protocol_labels.h"

namespace ostrel::link {

namespace {

// Only a peer paired with or verified on this device lets pairing skip the code: anyone
// who syncs with the account can put a device into the directory it is learned from.
bool isKnownForPairing(const std::optional<Peer>& peer) { return peer.has_value() && !peer->learned; }

constexpr const char* kOfferFirst = "offer() must be called first";
constexpr const char* kMalformedOffer = "malformed peer offer";
constexpr const char* kOwnIdentity = "peer presented our own identity";
constexpr const char* kNotReady = "handshake is not ready to finish";
constexpr const char* kBadSignature = "peer signature did not verify";
constexpr const char* kMalformedCommitment = "malformed commitment";
constexpr const char* kRevealTooEarly = "offer revealed before the peer's commitment";
constexpr const char* kNoCommitment = "peer offer came without a commitment";
constexpr const char* kBrokenCommitment = "peer offer does not match its commitment";
constexpr const char* kLowOrderKey = "peer ephemeral key is of low order";

void append(Bytes& out, ByteView part) { out.insert(out.end(), part.begin(), part.end()); }

}  // namespace

Handshake::Handshake(crypto::CryptoBackend& backend, std::shared_ptr<const DeviceIdentity> identity,
                     HandshakeRole role, std::optional<Bytes> bindingSecret)
    : m_backend(backend), m_identity(std::move(identity)), m_role(role), m_bindingSecret(std::move(bindingSecret)) {}

Handshake::~Handshake() {
    if (m_ephemeral) m_ephemeral->destroy();
}

QCoro::Task<void> Handshake::offer() {
    // A repeated call replaces the ephemeral key, so a commitment made from the earlier offer no
    // longer matches.
    if (m_ephemeral) m_ephemeral->destroy();
    m_ephemeral = m_backend.generateX25519KeyPair();
    m_offer = HandshakeOffer{m_ephemeral->publicKey, m_identity->signingKeyPair.publicKey,
                             m_identity->exchangeKeyPair.publicKey, m_identity->displayName,
                             m_identity->deviceSignature};
    co_return;
}

Bytes Handshake::commitmentOf(crypto::CryptoBackend& backend, ByteView encodedOffer) {
    // The label keeps this hash apart from other uses of BLAKE2b, such as the transcript digest in
    // finish().
    Bytes input = toBytes(labels::kPairingCommitment);
    append(input, encodedOffer);
    return backend.blake2b(input, kCommitmentBytes);
}

Bytes Handshake::commitment() const {
    if (!m_offer) throw HandshakeFailure(kOfferFirst);
    return commitmentOf(m_backend, m_offer->encode());
}

void Handshake::receiveCommitment(ByteView commitment) {
    if (commitment.size() != kCommitmentBytes) throw HandshakeFailure(kMalformedCommitment);
    // The first commitment stays and later ones are ignored, so a peer cannot swap it after our
    // offer has been revealed.
    if (!m_peerCommitment) m_peerCommitment = Bytes(commitment.begin(), commitment.end());
}

Bytes Handshake::revealOffer() const {
    if (!m_offer) throw HandshakeFailure(kOfferFirst);
    if (!m_peerCommitment) throw HandshakeFailure(kRevealTooEarly);
    return m_offer->encode();
}

QCoro::Task<HandshakeProof> Handshake::accept(HandshakeOffer peerOffer, PeerStore& store) {
    if (!m_offer) throw HandshakeFailure(kOfferFirst);
    if (!m_peerCommitment) throw HandshakeFailure(kNoCommitment);
    // The commitment is recomputed from the decoded offer, so encode() must reproduce exactly the
    // bytes the peer committed to.
    if (!crypto::constantTimeEquals(commitmentOf(m_backend, peerOffer.encode()), *m_peerCommitment)) {
        throw HandshakeFailure(kBrokenCommitment);
    }
    // The transcript joins these keys without lengths, so their fixed size is what keeps the
    // boundaries between them unambiguous.
    if (peerOffer.ephemeralKey.size() != kKeyBytes || peerOffer.identityKey.size() != kKeyBytes ||
        peerOffer.exchangeKey.size() != kKeyBytes) {
        throw HandshakeFailure(kMalformedOffer);
    }
    // Catches our own offer being reflected back, as well as a device that is linked to itself.
    if (crypto::constantTimeEquals(peerOffer.identityKey, m_identity->signingKeyPair.publicKey)) {
        throw HandshakeFailure(kOwnIdentity);
    }
    const Bytes peerIdentity = peerOffer.identityKey;
    // Must be stored before transcript() runs below, which reads both offers.
    m_peerOffer = std::move(peerOffer);
    auto lookup = store.find(peerIdentity);
    const bool known = isKnownForPairing(co_await lookup);
    co_return HandshakeProof{m_identity->sign(m_backend, transcript()), known};
}

// Puts the initiator's keys first on either side, so both devices sign and hash identical bytes:
// on a responder, `first` is the peer's offer. Both offers must be present.
Bytes Handshake::transcript() const {
    const HandshakeOffer& first = m_role == HandshakeRole::initiator ? *m_offer : *m_peerOffer;
    const HandshakeOffer& second = m_role == HandshakeRole::initiator ? *m_peerOffer : *m_offer;
    Bytes out = toBytes(labels::kPairingTranscript);
    for (const HandshakeOffer* o : {&first, &second}) {
        append(out, o->ephemeralKey);
        append(out, o->identityKey);
        append(out, o->exchangeKey);
    }
    return out;
}

QCoro::Task<PairedSession> Handshake::finish(HandshakeProof peerProof, PeerStore& store) {
    if (!m_peerOffer || !m_ephemeral || !m_offer) throw HandshakeFailure(kNotReady);
    const Bytes transcriptBytes = transcript();
    // The signature covers the ephemeral keys, so checking it against the offered identity key
    // ties this exchange to that identity before any secret is derived.
    if (!m_backend.verify(transcriptBytes, m_peerOffer->identityKey, peerProof.signature)) {
        throw HandshakeFailure(kBadSignature);
    }
    crypto::SecureBytes shared;
    try {
        shared = m_backend.x25519(m_ephemeral->privateKey, m_peerOffer->ephemeralKey);
    } catch (const crypto::InvalidParametersError&) {
        // libsodium refuses a low-order peer key: an attack or a broken peer, not a crash.
        m_ephemeral->destroy();
        throw HandshakeFailure(kLowOrderKey);
    }
    PairedSession session;
    try {
        // The binding secret is appended to the shared secret. Sides that hold different ones
        // still finish and show the same code, but end up with different session keys, which
        // DeviceLink::confirmBinding() detects.
        crypto::SecureBytes inputKeyMaterial =
            m_bindingSecret ? crypto::SecureBytes(concat(shared.bytes(), *m_bindingSecret)) : shared.clone();
        session.sessionKey = m_backend.hkdf(toBytes(labels::kPairingSessionKey), inputKeyMaterial.bytes(), transcriptBytes);
        inputKeyMaterial.destroy();
        const Bytes digest = m_backend.blake2b(transcriptBytes, 32);
        // The id is the first 8 digest bytes as 16 hex digits; the short code comes from the first
        // 4 of the same digest.
        session.sessionId = toHex(ByteView(digest).first(8));
        session.shortAuthenticationString = shortAuthenticationString(digest);
        session.peerIdentityKey = m_peerOffer->identityKey;
        session.peerExchangeKey = m_peerOffer->exchangeKey;
        session.peerName = m_peerOffer->name;
        session.peerDeviceSignature = m_peerOffer->deviceSignature;
        session.bound = m_bindingSecret.has_value();
    } catch (...) {
        // The local secrets are wiped on this path too, as a throw would skip the calls below.
        shared.destroy();
        m_ephemeral->destroy();
        throw;
    }
    shared.destroy();
    m_ephemeral->destroy();
    auto lookup = store.find(session.peerIdentityKey);
    const bool weKnowThem = isKnownForPairing(co_await lookup);
    // Trust has to be mutual: if either device does not know the other from an earlier pairing or
    // verification, the session is not trusted.
    session.trusted = weKnowThem && peerProof.known;
    co_return session;
}

// Reads the first four bytes as a big-endian number and keeps its last six decimal digits, so the
// digest must hold at least four bytes. For 00 0F 42 45 the number is 1000005, the code 5 and the
// text "000 005".
std::string shortAuthenticationString(ByteView digest) {
    const std::uint32_t n = (std::uint32_t(digest[0]) << 24) | (std::uint32_t(digest[1]) << 16) |
                            (std::uint32_t(digest[2]) << 8) | std::uint32_t(digest[3]);
    const unsigned code = n % 1'000'000u;
    // Two groups of three digits, a space and the terminator fill the 8 bytes exactly; the modulo
    // keeps each group below 1000.
    char text[8];
    std::snprintf(text, sizeof text, "%03u %03u", code / 1000, code % 1000);
    return text;
}

}  // namespace ostrel::link
