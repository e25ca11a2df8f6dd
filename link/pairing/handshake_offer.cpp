/*
 * Turns offers and proofs into JSON and back. Both decoders share one size check that runs before
 * the parser, then read field by field; key and signature lengths are not checked here.
 */
#include "link/pairing/handshake_offer.h"

#include "link/base64.h"
#include "link/link_error.h"

namespace ostrel::link {

Json HandshakeOffer::toJson() const {
    Json out = Json::object();
    out["e"] = toBase64(ephemeralKey);
    out["i"] = toBase64(identityKey);
    out["x"] = toBase64(exchangeKey);
    out["n"] = name;
    // Reading turns a missing "s" back into "", so an unsigned offer encodes to the same bytes
    // again, which the commitment over them relies on.
    if (!deviceSignature.empty()) out["s"] = deviceSignature;
    return out;
}

namespace {

JsonTree parseHandshakeBody(ByteView body) {
    // The limit is inclusive: a body of 4096 bytes is parsed, one of 4097 throws.
    if (body.size() > kMaxHandshakeMessageBytes) throw FormatError("handshake message is too large");
    return json::parseObject(body);
}

}  // namespace

HandshakeOffer HandshakeOffer::decode(ByteView body) { return fromJson(parseHandshakeBody(body)); }

HandshakeProof HandshakeProof::decode(ByteView body) { return fromJson(parseHandshakeBody(body)); }

HandshakeOffer HandshakeOffer::fromJson(const JsonTree& json) {
    HandshakeOffer offer;
    offer.ephemeralKey = json::base64(json, "e");
    offer.identityKey = json::base64(json, "i");
    offer.exchangeKey = json::base64(json, "x");
    offer.name = json::text(json, "n");
    offer.deviceSignature = json::optionalText(json, "s").value_or("");
    return offer;
}

Json HandshakeProof::toJson() const {
    Json out = Json::object();
    out["s"] = toBase64(signature);
    out["k"] = known;
    return out;
}

HandshakeProof HandshakeProof::fromJson(const JsonTree& json) {
    HandshakeProof proof;
    proof.signature = json::base64(json, "s");
    const auto k = json.find("k");
    // A missing "k" leaves known at false; a 1 or "true" throws rather than being converted.
    if (k != json.end()) {
        if (!k->is_boolean()) throw FormatError("\"k\" must be a boolean");
        proof.known = k->get<bool>();
    }
    return proof;
}

}  // namespace ostrel::link
