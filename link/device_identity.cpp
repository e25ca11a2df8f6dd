/*
 * Formats a key as a short readable fingerprint and signs messages with the device's signing pair.
 */
#include "link/device_identity.h"

#include <cctype>

namespace ostrel::link {

std::string DeviceIdentity::fingerprintOf(ByteView key) {
    std::string hex = toHex(key.first(std::min<std::size_t>(key.size(), 8)));
    for (char& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string out;
    // Eight bytes give 16 digits, so i takes 0, 4, 8 and 12; an empty key gives an empty text.
    for (std::size_t i = 0; i < hex.size(); i += 4) {
        if (!out.empty()) out += '-';
        out += hex.substr(i, 4);
    }
    return out;
}

Bytes DeviceIdentity::sign(crypto::CryptoBackend& backend, ByteView message) const {
    return backend.sign(message, signingKeyPair.privateKey, signingKeyPair.publicKey);
}

}  // namespace ostrel::link
