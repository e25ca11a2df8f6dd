#pragma once

#include <string>

#include "crypto/primitives/crypto_backend.h"
#include "crypto/primitives/secure_bytes.h"

namespace ostrel::link {

// The name and passphrase of a Wi-Fi hotspot.
struct HotspotCredentials {
    std::string ssid;
    crypto::SecureBytes passphrase;

    HotspotCredentials clone() const { return {ssid, passphrase.clone()}; }
    bool operator==(const HotspotCredentials& other) const;

    // The hotspot every device of one account derives alike from the account's bytes:
    // "Ostrel-" and 6 hex digits, and a passphrase of 16 hex digits. Nothing is stored.
    static HotspotCredentials forAccount(ByteView accountBytes, crypto::CryptoBackend& backend);
};

// Whether this device, rather than the peer, raises the hotspot: only when it can, and
// then when the peer cannot or this device's fingerprint sorts first.
bool shouldHost(const std::string& ownFingerprint, const std::string& peerFingerprint, bool ownCanHost,
                bool peerCanHost);

}  // namespace ostrel::link
