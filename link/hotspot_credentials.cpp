/*
 * Derives an account's hotspot name and passphrase by hashing, compares credentials, and settles
 * which of two devices hosts. The two labels keep the derived texts independent although both
 * start from the same account bytes; changing a label changes the hotspot, and devices with the
 * old label no longer match.
 */
#include "link/hotspot_credentials.h"

#include <array>

#include "crypto/primitives/constant_time.h"

namespace ostrel::link {

namespace {
constexpr std::string_view kSsidLabel = "ostrel.hotspot.ssid.v1";
constexpr std::string_view kPassphraseLabel = "ostrel.hotspot.passphrase.v1";

std::string labelledHex(std::string_view label, ByteView account, std::size_t length, std::size_t digits,
                        crypto::CryptoBackend& backend) {
    const Bytes labelBytes = toBytes(label);
    const std::array<ByteView, 2> parts{ByteView(labelBytes), account};
    // The digest is length bytes, so twice as many hex digits, of which the first are kept: 16
    // bytes give 32 digits cut to 16, and 8 bytes give 16 cut to 6.
    return toHex(backend.blake2bOfParts(parts, length)).substr(0, digits);
}
}  // namespace

bool HotspotCredentials::operator==(const HotspotCredentials& other) const {
    const ByteView a = passphrase.bytes();
    const ByteView b = other.passphrase.bytes();
    return ssid == other.ssid && a.size() == b.size() && crypto::constantTimeEquals(a, b);
}

HotspotCredentials HotspotCredentials::forAccount(ByteView accountBytes, crypto::CryptoBackend& backend) {
    std::string passphrase = labelledHex(kPassphraseLabel, accountBytes, 16, 16, backend);
    HotspotCredentials credentials{"Ostrel-" + labelledHex(kSsidLabel, accountBytes, 8, 6, backend),
                                   crypto::SecureBytes(Bytes(passphrase.begin(), passphrase.end()))};
    std::fill(passphrase.begin(), passphrase.end(), '\0');
    return credentials;
}

bool shouldHost(const std::string& ownFingerprint, const std::string& peerFingerprint, bool ownCanHost,
                bool peerCanHost) {
    // When both can host, fingerprints "a1" and "b2" make the first device host and the second
    // join.
    return ownCanHost && (!peerCanHost || ownFingerprint < peerFingerprint);
}

}  // namespace ostrel::link
