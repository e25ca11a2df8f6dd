/*
 * Maps a peer record to a compact JSON object and back, with its byte strings as base64 text.
 */
#include "link/peer.h"

#include "link/base64.h"

namespace ostrel::link {

Json Peer::toJson() const {
    Json out = Json::object();
    out["pk"] = toBase64(publicKey);
    out["n"] = name;
    out["t"] = trustedAt;
    // An unset optional leaves no key at all: a paired peer without extras writes just pk, n and
    // t.
    if (exchangeKey) out["epk"] = toBase64(*exchangeKey);
    if (s) out["s"] = *s;
    if (learned) out["l"] = true;
    return out;
}

Peer Peer::fromJson(const JsonTree& json) {
    Peer peer;
    peer.publicKey = json::base64(json, "pk");
    peer.name = json::text(json, "n");
    peer.trustedAt = json::integer(json, "t");
    const auto epk = json.find("epk");
    if (epk != json.end() && epk->is_string()) peer.exchangeKey = fromBase64(epk->get<std::string>());
    peer.s = json::optionalInteger(json, "s");
    const auto l = json.find("l");
    // Tested in this order because end() must not be dereferenced.
    peer.learned = l != json.end() && l->is_boolean() && l->get<bool>();
    return peer;
}

}  // namespace ostrel::link
