/*
 * Turns a QR handshake message into prefixed JSON text and back. The phase decides which keys are
 * written and read, with the nonce common to both. Reading goes from the cheap checks on the raw
 * text to the JSON and then the fields, and gives a message only when all of them pass.
 */
#include "link/share/qr_handshake_message.h"

#include "link/json_fields.h"

namespace ostrel::link {

QrHandshakeMessage QrHandshakeMessage::codeMessage(std::string code, std::string nonce) {
    QrHandshakeMessage m;
    m.phase = QrHandshakePhase::code;
    m.code = std::move(code);
    m.nonce = std::move(nonce);
    return m;
}

// Checks nothing: a bootstrap message without hosts, token or hotspot name still gives a text,
// which tryParse refuses.
std::string QrHandshakeMessage::encode() const {
    Json out = Json::object();
    if (phase == QrHandshakePhase::code) {
        out["p"] = 2;
        out["c"] = code;
    } else {
        out["p"] = 1;
        out["h"] = hosts;
        out["pt"] = port;
        if (bluetoothToken) out["bt"] = *bluetoothToken;
        if (bindingSecret) out["s"] = *bindingSecret;
        if (hotspotName) out["hs"] = *hotspotName;
        if (hotspotPassphrase) out["hp"] = *hotspotPassphrase;
    }
    out["n"] = nonce;
    return std::string(kPrefix) + out.dump();
}

std::optional<QrHandshakeMessage> QrHandshakeMessage::tryParse(std::string_view text) {
    if (!looksLikeMessage(text) || text.size() > kMaxTextBytes) return std::nullopt;
    text.remove_prefix(kPrefix.size());
    try {
        const JsonTree json = json::parseObject(toBytes(text));
        const auto p = json.find("p");
        // The type is tested before the value because a JSON 2.0 would compare equal to 2.
        if (p == json.end() || !p->is_number_integer()) return std::nullopt;
        QrHandshakeMessage m;
        m.nonce = json::text(json, "n");
        if (*p == 2) {
            m.phase = QrHandshakePhase::code;
            m.code = json::text(json, "c");
            return m;
        }
        if (*p != 1) return std::nullopt;
        // An entry that is not a string throws and ends in the catch below.
        for (const JsonTree& host : json::optionalList(json, "h")) m.hosts.push_back(host.get<std::string>());
        const std::int64_t port = json::integer(json, "pt");
        // Checked while still 64 bits wide, since narrowing first could turn 4294967376 into 80.
        if (port < 0 || port > 65535) return std::nullopt;
        m.port = static_cast<int>(port);
        m.bluetoothToken = json::optionalText(json, "bt");
        m.bindingSecret = json::optionalText(json, "s");
        m.hotspotName = json::optionalText(json, "hs");
        m.hotspotPassphrase = json::optionalText(json, "hp");
        // A port or a passphrase alone does not count.
        if (m.hosts.empty() && !m.bluetoothToken && !m.hotspotName) return std::nullopt;
        return m;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace ostrel::link
