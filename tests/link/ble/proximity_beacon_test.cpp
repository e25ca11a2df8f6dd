/*
 * Checks the byte form of the proximity beacon, what part of it is advertised, and the hotspot
 * rules that go with it. Encoding and decoding are compared with fixed bytes; then a beacon
 * holding credentials is turned into an advertisement and read back as a scanning device would
 * read it. A table of broken inputs pins the exact error texts. The last tests cover credentials
 * derived from an account and the choice of which of two devices hosts.
 */
#include <gtest/gtest.h>

#include "crypto/primitives/default_crypto_backend.h"
#include "link/ble/proximity_beacon.h"

namespace ostrel::link {
namespace {

HotspotCredentials credentials(std::string ssid, std::string passphrase) {
    return {std::move(ssid), crypto::SecureBytes(toBytes(passphrase))};
}

TEST(ProximityBeaconTest, EncodesTheKnownVectorAndRoundTrips) {
    const ProximityBeacon beacon{"0123-4567-89AB-CDEF", true, std::nullopt, false};
    // Version 1, flags 0x01 for canHost, length 8, then the 16 hex digits packed two to a byte
    // without their dashes.
    EXPECT_EQ(beacon.toBytes(), (Bytes{0x01, 0x01, 0x08, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}));

    const ProximityBeacon full = beacon.withCredentials(credentials("Ostrel-abc123", "0123456789abcdef"));
    const ProximityBeacon back = ProximityBeacon::fromBytes(full.toBytes());
    EXPECT_EQ(back.fingerprint, "0123-4567-89AB-CDEF");
    EXPECT_TRUE(back.canHost);
    EXPECT_FALSE(back.credentialsOverGatt);
    ASSERT_TRUE(back.credentials);
    EXPECT_EQ(*back.credentials, credentials("Ostrel-abc123", "0123456789abcdef"));

    // A fingerprint of 10 bytes reads 10 and keeps the first 8.
    const Bytes longer{0x01, 0x00, 0x0A, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x11, 0x22, 0xFF};
    // The flags are 0x00, so the 0xFF after the ten fingerprint bytes is not read as an ssid
    // length, and leftover bytes do not make decoding fail.
    EXPECT_EQ(ProximityBeacon::fromBytes(longer).fingerprint, "0123-4567-89AB-CDEF");
}

TEST(ProximityBeaconTest, AdvertisementsNeverCarryCredentials) {
    const ProximityBeacon hosting =
        ProximityBeacon{"0123-4567-89AB-CDEF", true, std::nullopt, false}.withCredentials(credentials("Ostrel-abc123", "secret-pass"));
    const BleAdvertisement ad = proximityAdvertisement(hosting);
    EXPECT_FALSE(ad.name);
    EXPECT_TRUE(ad.serviceUuids.empty());
    ASSERT_EQ(ad.manufacturerData.size(), 1u);
    const auto& entry = ad.manufacturerData[0];
    EXPECT_EQ(entry.companyId, 0xFFFF);
    // The magic 0xCA 0x09 comes before the encoded beacon. Flags 0x05 are canHost (0x01) plus
    // credentialsOverGatt (0x04); bit 0x02, which announces credentials in the bytes, stays clear.
    EXPECT_EQ(entry.data, (Bytes{0xCA, 0x09, 0x01, 0x05, 0x08, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}));

    // The first entry has the right company but a different second magic byte, so the search has
    // to go on to the next entry instead of giving up.
    BleAdvertisementEvent seen{"phone", std::nullopt, -50, {}, {{0xFFFF, {0xCA, 0x10, 0x01}}, entry}};
    const auto beacon = proximityBeaconOf(seen);
    ASSERT_TRUE(beacon);
    EXPECT_TRUE(beacon->credentialsOverGatt);
    EXPECT_FALSE(beacon->credentials);
    seen.manufacturerData = {{0xFFFF, {0xCA, 0x10, 0x01, 0x01, 0x08}}, {0x004C, entry.data}};
    EXPECT_FALSE(proximityBeaconOf(seen)) << "another magic or company is not a beacon";
}

TEST(ProximityBeaconTest, ReadErrorTable) {
    // A truncated row stops where the named field should begin or partway through it, as with ssid
    // length 3 followed by one byte. Flag 0x02 is what makes the ssid and passphrase fields
    // expected. The last two rows are long enough and fail on their contents.
    const std::pair<Bytes, const char*> cases[] = {
        {{}, "beacon truncated reading version"},
        {{0x02}, "unsupported beacon version 2"},
        {{0x01}, "beacon truncated reading flags"},
        {{0x01, 0x05}, "beacon truncated reading fingerprint length"},
        {{0x01, 0x05, 0x08, 0x01}, "beacon truncated reading fingerprint"},
        {{0x01, 0x02, 0x08, 1, 2, 3, 4, 5, 6, 7, 8}, "beacon truncated reading ssid length"},
        {{0x01, 0x02, 0x08, 1, 2, 3, 4, 5, 6, 7, 8, 0x03, 'a'}, "beacon truncated reading ssid"},
        {{0x01, 0x02, 0x08, 1, 2, 3, 4, 5, 6, 7, 8, 0x01, 'a'}, "beacon truncated reading passphrase length"},
        {{0x01, 0x02, 0x08, 1, 2, 3, 4, 5, 6, 7, 8, 0x01, 'a', 0xFF}, "beacon truncated reading passphrase"},
        {{0x01, 0x00, 0x04, 1, 2, 3, 4}, "beacon fingerprint shorter than 8 bytes"},
        {{0x01, 0x02, 0x08, 1, 2, 3, 4, 5, 6, 7, 8, 0x01, 0xFF, 0x00}, "beacon ssid is not UTF-8"},
    };
    for (const auto& [bytes, message] : cases) {
        try {
            ProximityBeacon::fromBytes(bytes);
            ADD_FAILURE() << message;
        } catch (const FormatError& e) {
            EXPECT_STREQ(e.what(), message);
        }
    }
    try {
        // One digit short: 15 instead of 16. Encoding checks the text form too, so a bad
        // fingerprint fails before it can be sent.
        ProximityBeacon{"0123-4567-89AB-CDE", false, std::nullopt, false}.toBytes();
        ADD_FAILURE();
    } catch (const FormatError& e) {
        EXPECT_STREQ(e.what(), "malformed fingerprint \"0123-4567-89AB-CDE\"");
    }
    // The length is right but X is not a hex digit. The extra parentheses keep the commas inside
    // the braces from splitting the macro's argument.
    EXPECT_THROW((ProximityBeacon{"0123-4567-89AB-CDXX", false, std::nullopt, false}.toBytes()), FormatError);
}

TEST(HotspotCredentialsTest, DerivedPerAccount) {
    crypto::DefaultCryptoBackend backend;
    const Bytes account = toBytes("account one");
    const auto a = HotspotCredentials::forAccount(account, backend);
    const auto b = HotspotCredentials::forAccount(account, backend);
    const auto other = HotspotCredentials::forAccount(toBytes("account two"), backend);
    EXPECT_EQ(a, b);
    EXPECT_NE(a.ssid, other.ssid);
    EXPECT_FALSE(a == other);
    for (const auto* c : {&a, &other}) {
        // The 7 characters of the prefix plus 6 derived ones make 13.
        EXPECT_EQ(c->ssid.size(), 13u);
        EXPECT_EQ(c->ssid.rfind("Ostrel-", 0), 0u);
        const std::string pass = toText(c->passphrase.bytes());
        EXPECT_EQ(pass.size(), 16u);
        EXPECT_EQ(pass.find_first_not_of("0123456789abcdef"), std::string::npos);
    }
}

TEST(HotspotCredentialsTest, ShouldHostTable) {
    const std::string low = "0000-0000-0000-0001";
    const std::string high = "FFFF-0000-0000-0000";
    struct Case {
        bool ownCan, peerCan;
        bool lowHosts, highHosts;  // answers from each side's point of view
    };
    // ownCan belongs to whichever side is asking, so in the second row both calls ask for a device
    // that cannot host, and both answers are no.
    const Case cases[] = {
        {true, true, true, false},
        {false, true, false, false},
        {false, false, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shouldHost(low, high, c.ownCan, c.peerCan), c.lowHosts);
        EXPECT_EQ(shouldHost(high, low, c.ownCan, c.peerCan), c.highHosts);
    }
    EXPECT_TRUE(shouldHost(high, low, true, false)) << "the only one able hosts";
    EXPECT_FALSE(shouldHost(low, low, true, true)) << "equal fingerprints";
}

}  // namespace
}  // namespace ostrel::link
