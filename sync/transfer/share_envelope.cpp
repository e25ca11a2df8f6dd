/*
 * Seals a payload for a paired device and opens what that device sends. The payload is signed,
 * written with its signature into a small JSON object, and encrypted under the session key.
 * Opening goes the reverse way and returns the payload only once the signature has verified.
 */
#include "sync/transfer/share_envelope.h"

#include "sync/base64.h"
#include "sync/json_fields.h"
#include "sync/pairing/handshake_failure.h"
#include "sync/protocol_labels.h"

namespace ostrel::sync {

namespace {
constexpr const char* kMalformed = "malformed envelope";
constexpr const char* kBadSignature = "envelope signature did not verify";
}  // namespace

// Authenticated but not encrypted; seal and open must derive the same bytes, so an envelope from a
// session with another id fails to decrypt.
Bytes ShareEnvelope::associatedData(const PairedSession& session) {
    return toBytes(std::string(labels::kShareTransfer) + "/" + session.sessionId);
}

Bytes ShareEnvelope::signedBytes(const PairedSession& session, ByteView payload) {
    return concat(toBytes(std::string(labels::kShareTransfer) + "/" + session.sessionId + "/"), payload);
}

QCoro::Task<Bytes> ShareEnvelope::seal(crypto::CryptoBackend& backend, Bytes payload, const DeviceIdentity& identity,
                                       const PairedSession& session) {
    const Bytes signature = identity.sign(backend, signedBytes(session, payload));
    // Base64 needs no JSON escaping, so the object is written directly: large payloads
    // skip a round through a JSON string.
    std::string inner;
    // Room for the payload's base64 plus 128 characters for the signature and the JSON around it;
    // a low guess costs only a reallocation.
    inner.reserve(payload.size() / 3 * 4 + 128);
    inner += R"({"b":")";
    inner += toBase64(payload);
    inner += R"(","s":")";
    inner += toBase64(signature);
    inner += R"("})";
    co_return backend.aeadEncrypt(toBytes(inner), session.sessionKey, associatedData(session));
}

QCoro::Task<Bytes> ShareEnvelope::open(crypto::CryptoBackend& backend, Bytes sealed, const PairedSession& session) {
    const Bytes plain = backend.aeadDecrypt(sealed, session.sessionKey, associatedData(session));
    Json inner;
    try {
        inner = json::parseObject(plain);
    } catch (const FormatError&) {
        throw HandshakeFailure(kMalformed);
    }
    Bytes payload = json::base64(inner, "b");
    const Bytes signature = json::base64(inner, "s");
    // The signed bytes are rebuilt from this session's id, so a signature made for another session
    // does not verify.
    if (!backend.verify(signedBytes(session, payload), session.peerIdentityKey, signature)) {
        throw HandshakeFailure(kBadSignature);
    }
    co_return payload;
}

}  // namespace ostrel::sync
