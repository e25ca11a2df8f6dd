/*
 * Turns the two exchanged hellos into one transcript from which the proofs, the signed identity
 * statements and the session key are all derived, so both devices must work from the same two
 * hellos. transcriptOf settles which side is first; the same choice then marks each proof and
 * signature with a position and keeps the two directions of MessageSealer apart. The sealer holds
 * one counter for each direction, so messages have to be opened in the order they were sealed. The
 * decoders answer malformed input with nothing instead of an exception.
 */
#include "application/data/sync/sync_auth.h"

#include <algorithm>
#include <array>
#include <span>

#include <nlohmann/json.hpp>

#include "crypto/common/base64.h"
#include "crypto/common/json_reader.h"
#include "crypto/primitives/crypto_errors.h"

namespace ostrel::sync_auth {

namespace {

// Each derivation starts from a label of its own, so a digest made for one purpose cannot stand in
// for another. Both devices must use identical labels, or their proofs and keys no longer match.
constexpr std::string_view kTranscriptLabel = "ostrel/sync/transcript/v1";
constexpr std::string_view kProofLabel = "ostrel/sync/proof/v1";
constexpr std::string_view kIdentityLabel = "ostrel/sync/identity/v1";
constexpr std::string_view kKeyLabel = "ostrel/sync/session-key/v1";
constexpr std::string_view kMessageLabel = "ostrel/sync/message/v1";
constexpr std::size_t kMaxIdentityProofBytes = 1024;

ByteView viewOf(std::string_view text) {
    return ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// The length prefix keeps neighbouring parts from running into each other. It is a single byte, so
// a part may have at most 255 bytes; the label takes 25, a challenge or key 32.
void appendPart(Bytes& out, ByteView part) {
    out.push_back(static_cast<std::uint8_t>(part.size()));
    out.insert(out.end(), part.begin(), part.end());
}

Bytes mac(crypto::CryptoBackend& backend, const crypto::SecureBytes& secret, std::string_view label,
          ByteView data, std::size_t length) {
    const std::array<ByteView, 3> parts = {secret.bytes(), viewOf(label), data};
    Bytes digest = backend.blake2bOfParts(std::span<const ByteView>(parts), 64);
    // Cuts the 64-byte digest down; a length above 64 would pad it with zeros instead.
    digest.resize(length);
    return digest;
}

// The leading position byte makes the two sides' proofs differ although they cover the same
// transcript.
Bytes positioned(const Transcript& transcript, bool first) {
    Bytes data;
    data.reserve(transcript.bytes.size() + 1);
    data.push_back(first ? 'A' : 'B');
    data.insert(data.end(), transcript.bytes.begin(), transcript.bytes.end());
    return data;
}

}  // namespace

// No length or flag is written: the total size alone tells decodeHello whether a key follows the
// challenge.
Bytes encodeHello(const Hello& hello) {
    Bytes out = hello.challenge;
    if (hello.signingKey) out.insert(out.end(), hello.signingKey->begin(), hello.signingKey->end());
    return out;
}

std::optional<Hello> decodeHello(ByteView body) {
    if (body.size() != kChallengeBytes && body.size() != kChallengeBytes + kKeyBytes) return std::nullopt;
    Hello hello;
    hello.challenge.assign(body.begin(), body.begin() + kChallengeBytes);
    if (body.size() > kChallengeBytes) hello.signingKey = Bytes(body.begin() + kChallengeBytes, body.end());
    return hello;
}

std::optional<Transcript> transcriptOf(const Hello& own, const Hello& peer) {
    if (own.challenge == peer.challenge) return std::nullopt;
    Transcript t;
    // Challenges compare byte by byte. If ours starts with 0x10 and the peer's with 0x80, we get
    // true and the peer false, yet both write the 0x10 challenge first and so build equal bytes.
    t.weAreFirst = own.challenge < peer.challenge;
    const Hello& first = t.weAreFirst ? own : peer;
    const Hello& second = t.weAreFirst ? peer : own;
    appendPart(t.bytes, viewOf(kTranscriptLabel));
    appendPart(t.bytes, first.challenge);
    appendPart(t.bytes, second.challenge);
    // A missing key is still written, as a lone zero length byte, so leaving a key out of a hello
    // changes the transcript.
    appendPart(t.bytes, first.signingKey ? ByteView(*first.signingKey) : ByteView());
    appendPart(t.bytes, second.signingKey ? ByteView(*second.signingKey) : ByteView());
    return t;
}

Bytes proof(crypto::CryptoBackend& backend, const crypto::SecureBytes& secret, const Transcript& transcript,
            bool proverFirst) {
    return mac(backend, secret, kProofLabel, positioned(transcript, proverFirst), kProofBytes);
}

Bytes identityStatement(const Transcript& transcript, bool signerFirst) {
    Bytes statement(kIdentityLabel.begin(), kIdentityLabel.end());
    const Bytes data = positioned(transcript, signerFirst);
    statement.insert(statement.end(), data.begin(), data.end());
    return statement;
}

crypto::SecureBytes sessionKey(crypto::CryptoBackend& backend, const crypto::SecureBytes& secret,
                               const Transcript& transcript) {
    // The transcript goes in without a position byte, because both sides must arrive at the same
    // key.
    return crypto::SecureBytes::take(mac(backend, secret, kKeyLabel, transcript.bytes, kKeyBytes));
}

Bytes encodeIdentityProof(const IdentityProof& proof) {
    nlohmann::ordered_json json;
    json["pk"] = crypto::toBase64(proof.publicKey);
    json["sig"] = crypto::toBase64(proof.signature);
    return toBytes(json.dump());
}

std::optional<IdentityProof> decodeIdentityProof(ByteView body) {
    if (body.size() > kMaxIdentityProofBytes) return std::nullopt;
    try {
        const auto json = crypto::parseJson<nlohmann::json>(body, 1);
        if (!json.is_object()) return std::nullopt;
        const auto pk = json.find("pk");
        const auto sig = json.find("sig");
        if (pk == json.end() || sig == json.end() || !pk->is_string() || !sig->is_string()) return std::nullopt;
        return IdentityProof{crypto::fromBase64(pk->get_ref<const std::string&>()),
                             crypto::fromBase64(sig->get_ref<const std::string&>())};
    } catch (const std::exception&) {
        // Broken JSON and bad base64 both end here, so the caller has one failure to handle.
        return std::nullopt;
    }
}

// Both directions share one key, so the first byte separates them and the last eight hold the
// counter, big-endian, with zeros between. Counter 258 from the first side gives 'A', zeros, then
// 01 02.
Bytes MessageSealer::nonce(bool fromFirst, std::uint64_t counter) const {
    Bytes n(crypto::CryptoBackend::kNonceBytes, 0);
    n[0] = fromFirst ? 'A' : 'B';
    for (int i = 0; i < 8; ++i) n[n.size() - 1 - i] = static_cast<std::uint8_t>(counter >> (8 * i));
    return n;
}

Bytes MessageSealer::seal(const std::string& type, ByteView body, bool implicitNonce) {
    Bytes ad(kMessageLabel.begin(), kMessageLabel.end());
    ad.insert(ad.end(), type.begin(), type.end());
    // The counter moves before encryption, so a nonce is not used again even if encrypting throws.
    const Bytes n = nonce(m_weAreFirst, m_sent++);
    Bytes box = m_backend.aeadEncrypt(body, m_key, ad, ByteView(n));
    if (implicitNonce) box.erase(box.begin(), box.begin() + static_cast<std::ptrdiff_t>(n.size()));
    return box;
}

std::optional<Bytes> MessageSealer::open(const std::string& type, ByteView box) {
    constexpr std::size_t kNonce = crypto::CryptoBackend::kNonceBytes;
    constexpr std::size_t kTag = crypto::CryptoBackend::kTagBytes;
    // A box of just the tag is an empty body sent without its nonce, so the tag size is the lower
    // limit.
    if (box.size() < kTag) return std::nullopt;
    const Bytes expected = nonce(!m_weAreFirst, m_received);
    Bytes ad(kMessageLabel.begin(), kMessageLabel.end());
    ad.insert(ad.end(), type.begin(), type.end());
    const auto attempt = [&](ByteView whole) -> std::optional<Bytes> {
        try {
            return m_backend.aeadDecrypt(whole, m_key, ad);
        } catch (const crypto::DecryptionFailure&) {
            return std::nullopt;
        }
    };
    // The nonce as sent; failing that, the box without it (its first bytes matching the
    // nonce by chance still open only one way).
    std::optional<Bytes> plain;
    // The size test comes first so that the comparison cannot read past the end of a short box.
    if (box.size() >= kNonce + kTag && std::equal(expected.begin(), expected.end(), box.begin())) plain = attempt(box);
    if (!plain) {
        Bytes whole;
        whole.reserve(kNonce + box.size());
        whole.insert(whole.end(), expected.begin(), expected.end());
        whole.insert(whole.end(), box.begin(), box.end());
        plain = attempt(whole);
    }
    // Only a box that opened moves the counter. A failed one leaves the expected nonce as it was,
    // so the right message can still follow, while a repeated box meets a newer nonce and fails.
    if (plain) ++m_received;
    return plain;
}

}  // namespace ostrel::sync_auth
