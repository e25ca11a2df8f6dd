#include "link/transfer/share_envelope.h"

#include "link/base64.h"
#include "link/json_fields.h"
#include "link/pairing/handshake_failure.h"
#include "link/protocol_labels.h"

namespace ostrel::link {

namespace {

constexpr const char* kMalformed = "malformed envelope";
constexpr const char* kBadSignature = "envelope signature did not verify";
constexpr std::string_view kInnerStart = R"({"b":")";
constexpr std::string_view kInnerMiddle = R"(","s":")";
constexpr std::string_view kInnerEnd = R"("})";

// The inner form exactly as seal writes it, read without a JSON pass over a payload
// that may be many megabytes; anything else goes through the JSON reader.
// The payload is decoded straight behind the signed prefix, so the signed bytes need no
// second copy of a large payload.
bool readWrittenForm(std::string_view inner, Bytes& signedPayload, Bytes& signature) {
    if (!inner.starts_with(kInnerStart) || !inner.ends_with(kInnerEnd)) return false;
    inner = inner.substr(kInnerStart.size(), inner.size() - kInnerStart.size() - kInnerEnd.size());
    const std::size_t middle = inner.find(kInnerMiddle);
    if (middle == std::string_view::npos) return false;
    const std::string_view b = inner.substr(0, middle);
    const std::string_view s = inner.substr(middle + kInnerMiddle.size());
    // Base64 holds no quote or backslash; anything that does is left to the JSON reader.
    if (b.find_first_of("\\\"") != std::string_view::npos || s.find_first_of("\\\"") != std::string_view::npos) {
        return false;
    }
    appendFromBase64(signedPayload, b);
    signature = fromBase64(s);
    return true;
}

}  // namespace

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
    Bytes inner = toBytes(kInnerStart);
    inner.reserve(payload.size() / 3 * 4 + 128);
    appendBase64(inner, payload);
    inner.insert(inner.end(), kInnerMiddle.begin(), kInnerMiddle.end());
    appendBase64(inner, signature);
    inner.insert(inner.end(), kInnerEnd.begin(), kInnerEnd.end());
    co_return backend.aeadEncrypt(inner, session.sessionKey, associatedData(session));
}

QCoro::Task<Bytes> ShareEnvelope::open(crypto::CryptoBackend& backend, Bytes sealed, const PairedSession& session) {
    const Bytes plain = backend.aeadDecrypt(sealed, session.sessionKey, associatedData(session));
    Bytes signedPayload = signedBytes(session, {});
    const std::size_t prefix = signedPayload.size();
    Bytes signature;
    if (!readWrittenForm(std::string_view(reinterpret_cast<const char*>(plain.data()), plain.size()), signedPayload,
                         signature)) {
        Json inner;
        try {
            inner = json::parseObject(plain);
        } catch (const FormatError&) {
            throw HandshakeFailure(kMalformed);
        }
        const Bytes payload = json::base64(inner, "b");
        signature = json::base64(inner, "s");
        signedPayload.insert(signedPayload.end(), payload.begin(), payload.end());
    }
    if (!backend.verify(signedPayload, session.peerIdentityKey, signature)) throw HandshakeFailure(kBadSignature);
    signedPayload.erase(signedPayload.begin(), signedPayload.begin() + static_cast<std::ptrdiff_t>(prefix));
    co_return signedPayload;
}

}  // namespace ostrel::link
