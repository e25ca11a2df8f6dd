/*
 * Translates beacons to and from their byte form and the manufacturer data of an advertisement.
 * The bytes are a version, a flags byte and a length-led fingerprint, followed by a length-led
 * ssid and passphrase when the inline flag is set. Advertising strips the credentials and leaves
 * only a flag saying they can be read over GATT; reading checks the company and magic before it
 * parses. Malformed input surfaces as FormatError, which proximityBeaconOf treats as no beacon in
 * that entry.
 */
#include "link/ble/proximity_beacon.h"

#include <algorithm>
#include <stdexcept>

#include "crypto/common/utf8.h"

namespace ostrel::link {

namespace {

constexpr std::uint8_t kCanHost = 1;
constexpr std::uint8_t kInline = 2;
constexpr std::uint8_t kOverGatt = 4;
constexpr std::size_t kFingerprintBytes = 8;

void putField(Bytes& out, ByteView field, const char* what) {
    // The length has to fit its single byte: 256 would be written as 0 and the reader would lose
    // its place.
    if (field.size() > 255) throw FormatError(std::string(what) + " longer than 255 bytes");
    out.push_back(static_cast<std::uint8_t>(field.size()));
    out.insert(out.end(), field.begin(), field.end());
}

// Reads one length-led field; the length is checked against what remains before any
// copy is made.
struct Reader {
    ByteView bytes;
    // Never passes the end of bytes, which keeps the unsigned subtraction in take from wrapping
    // round.
    std::size_t at = 0;
    std::uint8_t byte(const char* what) {
        if (at >= bytes.size()) throw FormatError(std::string("beacon truncated reading ") + what);
        return bytes[at++];
    }
    // Returns a view into the input, not a copy, so it is valid only as long as the caller's bytes
    // are.
    ByteView take(std::size_t n, const char* what) {
        if (bytes.size() - at < n) throw FormatError(std::string("beacon truncated reading ") + what);
        const ByteView out = bytes.subspan(at, n);
        at += n;
        return out;
    }
};

std::string text(ByteView bytes, const char* what) {
    if (!crypto::isValidUtf8(bytes)) throw FormatError(std::string("beacon ") + what + " is not UTF-8");
    return toText(bytes);
}

}  // namespace

ProximityBeacon ProximityBeacon::clone() const {
    ProximityBeacon copy{fingerprint, canHost, std::nullopt, credentialsOverGatt};
    if (credentials) copy.credentials = credentials->clone();
    return copy;
}

Bytes ProximityBeacon::toBytes() const {
    std::string hex;
    // Dashes are dropped wherever they stand: "0123-4567-89AB-CDEF" becomes 16 digits and so 8
    // bytes.
    std::copy_if(fingerprint.begin(), fingerprint.end(), std::back_inserter(hex), [](char c) { return c != '-'; });
    if (hex.size() % 2 != 0) throw FormatError("malformed fingerprint \"" + fingerprint + "\"");
    Bytes raw;
    try {
        raw = fromHex(hex);
    } catch (const std::invalid_argument&) {
        throw FormatError("malformed fingerprint \"" + fingerprint + "\"");
    }
    // A host that carries credentials inline gets 1 | 2 = 3; one that only serves them over GATT
    // gets 1 | 4 = 5.
    Bytes out{kVersion, static_cast<std::uint8_t>((canHost ? kCanHost : 0) | (credentials ? kInline : 0) |
                                                  (credentialsOverGatt ? kOverGatt : 0))};
    putField(out, raw, "fingerprint");
    if (credentials) {
        putField(out, ostrel::toBytes(credentials->ssid), "ssid");
        putField(out, credentials->passphrase.bytes(), "passphrase");
    }
    return out;
}

ProximityBeacon ProximityBeacon::fromBytes(ByteView bytes) {
    Reader r{bytes};
    const std::uint8_t version = r.byte("version");
    if (version != kVersion) throw FormatError("unsupported beacon version " + std::to_string(version));
    const std::uint8_t flags = r.byte("flags");
    const std::uint8_t f = r.byte("fingerprint length");
    const ByteView raw = r.take(f, "fingerprint");
    // A longer fingerprint is accepted and cut to its first 8 bytes. With a length of 10 the
    // reader has already passed all 10, so the next field still starts in the right place.
    if (raw.size() < kFingerprintBytes) throw FormatError("beacon fingerprint shorter than 8 bytes");
    std::string hex = toHex(raw.first(kFingerprintBytes));
    std::transform(hex.begin(), hex.end(), hex.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    ProximityBeacon beacon;
    // The 16 digits are cut into four groups, so the bytes 01 23 45 67 89 ab cd ef read as
    // "0123-4567-89AB-CDEF".
    beacon.fingerprint = hex.substr(0, 4) + "-" + hex.substr(4, 4) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4);
    if (flags & kInline) {
        const std::uint8_t s = r.byte("ssid length");
        const std::string ssid = text(r.take(s, "ssid"), "ssid");
        const std::uint8_t p = r.byte("passphrase length");
        const ByteView passphrase = r.take(p, "passphrase");
        text(passphrase, "passphrase");
        beacon.credentials = HotspotCredentials{ssid, crypto::SecureBytes::copyOf(passphrase)};
    }
    // Only the known bits are tested; others in the flags byte are ignored.
    beacon.canHost = (flags & kCanHost) != 0;
    beacon.credentialsOverGatt = (flags & kOverGatt) != 0;
    return beacon;
}

ProximityBeacon ProximityBeacon::withCredentials(HotspotCredentials c) const {
    return {fingerprint, canHost, std::move(c), false};
}

BleAdvertisement proximityAdvertisement(const ProximityBeacon& beacon) {
    // The GATT flag follows from whether credentials are present, not from the beacon's own flag.
    // A beacon with 8 fingerprint bytes comes to 11 bytes here, 13 with the magic.
    const ProximityBeacon announced{beacon.fingerprint, beacon.canHost, std::nullopt, beacon.credentials.has_value()};
    Bytes data(std::begin(ProximityBeacon::kMagic), std::end(ProximityBeacon::kMagic));
    const Bytes body = announced.toBytes();
    data.insert(data.end(), body.begin(), body.end());
    BleAdvertisement advertisement;
    advertisement.manufacturerData.push_back({ProximityBeacon::kCompanyId, std::move(data)});
    return advertisement;
}

std::optional<ProximityBeacon> proximityBeaconOf(const BleAdvertisementEvent& event) {
    for (const auto& entry : event.manufacturerData) {
        // The size check must come before the magic bytes are read. An entry holding the magic
        // alone passes it, and then fails in fromBytes for want of a version.
        if (entry.companyId != ProximityBeacon::kCompanyId || entry.data.size() < 2) continue;
        if (entry.data[0] != ProximityBeacon::kMagic[0] || entry.data[1] != ProximityBeacon::kMagic[1]) continue;
        try {
            return ProximityBeacon::fromBytes(ByteView(entry.data).subspan(2));
        } catch (const FormatError&) {
            // A later entry may still hold one.
        }
    }
    return std::nullopt;
}

}  // namespace ostrel::link
