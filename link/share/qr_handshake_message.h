#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::link {

// bootstrap: how to reach the showing device; code: a short code handed over after the
// devices have met.
enum class QrHandshakePhase { bootstrap, code };

// The text in a QR code that starts pairing or a receive: "OQH1:" followed by a JSON
// object. A bootstrap message writes "p" (1), "h", "pt", then "bt", "s", "hs", "hp" when
// present, then "n"; a code message writes exactly "p" (2), "c", "n".
struct QrHandshakeMessage {
    static constexpr std::string_view kPrefix = "OQH1:";
    // More than a QR code can hold: longer texts are foreign and left unread.
    static constexpr std::size_t kMaxTextBytes = 4096;

    std::string code;                              // "c" (code messages)
    QrHandshakePhase phase = QrHandshakePhase::bootstrap;  // "p": 1 or 2
    std::vector<std::string> hosts;                // "h": addresses on the local network
    int port = 0;                                  // "pt": the listener's TCP port; 0 in a code message
    std::optional<std::string> bluetoothToken;     // "bt"
    std::optional<std::string> bindingSecret;      // "s": base64 of the pairing binding secret
    std::optional<std::string> hotspotName;        // "hs"
    std::optional<std::string> hotspotPassphrase;  // "hp"
    std::string nonce;                             // "n": makes every shown code differ

    static QrHandshakeMessage codeMessage(std::string code, std::string nonce);

    std::string encode() const;
    // Nothing for a foreign or malformed text, never an error: the prefix must match
    // exactly, the rest must be a JSON object with "p" 1 or 2 and the keys of its phase;
    // a bootstrap message must name at least one way in (hosts, a Bluetooth token or a
    // hotspot). Texts above kMaxTextBytes give nothing.
    static std::optional<QrHandshakeMessage> tryParse(std::string_view text);
    // True when the text starts with the prefix, so scanners can skip foreign codes.
    static bool looksLikeMessage(std::string_view text) { return text.starts_with(kPrefix); }

    bool operator==(const QrHandshakeMessage&) const = default;
};

}  // namespace ostrel::link
