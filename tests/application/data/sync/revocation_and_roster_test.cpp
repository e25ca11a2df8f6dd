/*
 * Checks signed device revocations, the log that collects them and the roster that hands a shared
 * sync key to its members. The tests build valid records from fresh keys, then alter one part and
 * expect that to be noticed. Parsing and proving are separate steps: fromJson refuses a wrong
 * shape, while a wrong signer or epoch shows only in isValid, isRevoked or open.
 */
#include <gtest/gtest.h>

#include "application/data/sync/revocation_log.h"
#include "application/data/sync/sync_key_roster.h"
#include "crypto/primitives/crypto_errors.h"
#include "crypto/primitives/default_crypto_backend.h"

namespace ostrel {
namespace {

using crypto::AsymmetricKeyPair;

class RevocationTest : public ::testing::Test {
protected:
    // Declared first because members initialise in declaration order and both keys below are
    // generated through it.
    crypto::DefaultCryptoBackend backend;
    AsymmetricKeyPair authority = backend.generateEd25519KeyPair();
    Bytes device = backend.generateEd25519KeyPair().publicKey;
};

TEST_F(RevocationTest, SignedBytesAndValidity) {
    const Bytes bytes = DeviceRevocation::signedBytes(device, 0x0102030405060708);
    // The message is the context text, one zero byte, the 32-byte key and the 8-byte time: 32 + 1
    // + 32 + 8 = 73 bytes. The last three parts make up the 41 that the next lines count back from
    // the end.
    ASSERT_EQ(bytes.size(), std::string_view("ostrel.sync.device-revocation.v1").size() + 1 + 32 + 8);
    EXPECT_EQ(toText(ByteView(bytes).first(bytes.size() - 41)), "ostrel.sync.device-revocation.v1");
    EXPECT_EQ(bytes[bytes.size() - 41], 0);
    EXPECT_TRUE(std::equal(device.begin(), device.end(), bytes.end() - 40));
    // The time is written most significant byte first, so 0x0102030405060708 ends the message as 1
    // to 8.
    EXPECT_EQ(Bytes(bytes.end() - 8, bytes.end()), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));

    const DeviceRevocation issued = DeviceRevocation::issue(500, authority, backend, device);
    EXPECT_TRUE(issued.isValid(backend, authority.publicKey));
    EXPECT_FALSE(issued.isValid(backend, backend.generateEd25519KeyPair().publicKey));
    for (std::int64_t shift : {-1, 1}) {
        DeviceRevocation moved = issued;
        moved.time += shift;
        EXPECT_FALSE(moved.isValid(backend, authority.publicKey)) << shift;
    }
    DeviceRevocation later = issued;
    // Key, time and signature are still the issued ones, so the refusal has to come from the
    // version alone.
    later.version = 2;
    EXPECT_FALSE(later.isValid(backend, authority.publicKey));
}

TEST_F(RevocationTest, JsonReadsWhatItWritesAndRefusesWhatItNeeds) {
    DeviceRevocation issued = DeviceRevocation::issue(500, authority, backend, device);
    // A record as issued leaves its version out of the JSON, and a missing one has to read back as
    // that same version.
    EXPECT_FALSE(issued.toJson().contains("v"));
    EXPECT_EQ(DeviceRevocation::fromJson(nlohmann::json::parse(issued.toJson().dump())), issued);
    issued.version = 2;
    issued.secondSignature = Bytes{9, 9};
    EXPECT_EQ(DeviceRevocation::fromJson(nlohmann::json::parse(issued.toJson().dump())), issued);

    const nlohmann::json good = nlohmann::json::parse(DeviceRevocation::issue(1, authority, backend, device).toJson().dump());
    // These three members are required. The base record has no "v", so that one may be absent, but
    // further down a "v" of the wrong type is still refused.
    for (const char* member : {"d", "t", "s"}) {
        nlohmann::json missing = good;
        missing.erase(member);
        EXPECT_THROW(DeviceRevocation::fromJson(missing), crypto::MalformedRecordError) << member;
    }
    nlohmann::json textTime = good;
    textTime["t"] = "1";
    EXPECT_THROW(DeviceRevocation::fromJson(textTime), crypto::MalformedRecordError);
    nlohmann::json textVersion = good;
    textVersion["v"] = "1";
    EXPECT_THROW(DeviceRevocation::fromJson(textVersion), crypto::MalformedRecordError);
}

TEST_F(RevocationTest, LogMergeKeepsTheEarliestOnBothSides) {
    const Bytes other = backend.generateEd25519KeyPair().publicKey;
    const DeviceRevocation at100 = DeviceRevocation::issue(100, authority, backend, device);
    const DeviceRevocation at50 = DeviceRevocation::issue(50, authority, backend, device);
    const DeviceRevocation otherAt70 = DeviceRevocation::issue(70, authority, backend, other);

    RevocationLog left({at100});
    RevocationLog right({otherAt70, at50});
    // Both merges work on copies, so each takes in the other's unmerged log. Of 100 and 50 the
    // earlier, 50, wins whichever side merges, unlike in the constructor, where list order
    // decides.
    RevocationLog leftMerged = left, rightMerged = right;
    leftMerged.merge(right);
    rightMerged.merge(left);
    ASSERT_NE(leftMerged.find(device), nullptr);
    EXPECT_EQ(leftMerged.find(device)->time, 50);
    EXPECT_EQ(rightMerged.find(device)->time, 50);
    // An existing device keeps its place; a new one is appended.
    EXPECT_EQ(leftMerged.entries().front().deviceKey, device);
    EXPECT_EQ(leftMerged.entries().back().deviceKey, other);

    // A later one in a list replaces the earlier in its place.
    EXPECT_EQ(RevocationLog({at50, otherAt70, at100}).entries().front().time, 100);
    EXPECT_EQ(RevocationLog::fromJson(nlohmann::json::parse(leftMerged.toJson().dump())), leftMerged);
    EXPECT_THROW(RevocationLog::fromJson(nlohmann::json::object()), crypto::MalformedRecordError);
    EXPECT_THROW(RevocationLog::fromJson(nlohmann::json::parse("[1]")), crypto::MalformedRecordError);

    EXPECT_TRUE(leftMerged.isRevoked(authority.publicKey, backend, device));
    EXPECT_FALSE(leftMerged.isRevoked(authority.publicKey, backend, backend.generateEd25519KeyPair().publicKey));
    // Being listed is not enough: this entry names the right device, but a key other than the
    // authority's signed it, so isRevoked does not count it.
    RevocationLog forged({DeviceRevocation::issue(50, backend.generateEd25519KeyPair(), backend, device)});
    EXPECT_FALSE(forged.isRevoked(authority.publicKey, backend, device));
}

TEST_F(RevocationTest, RosterCreateAdmitRotate) {
    const AsymmetricKeyPair first = backend.generateX25519KeyPair();
    const AsymmetricKeyPair second = backend.generateX25519KeyPair();
    const AsymmetricKeyPair stranger = backend.generateX25519KeyPair();

    const SyncKeyRoster created = SyncKeyRoster::create(backend, first.publicKey);
    EXPECT_EQ(created.epoch(), 0);
    EXPECT_EQ(created.members(), std::vector<Bytes>{first.publicKey});
    EXPECT_EQ(created.open(backend, first).bytes().size(), SyncKeyRoster::kKeyBytes);

    // An existing member's key pair opens the sync key so that a copy can be sealed for the
    // newcomer; the epoch stays 0 and both open the same key. The stranger below holds no copy to
    // open, so it cannot admit itself.
    const SyncKeyRoster admitted = created.admit(backend, second.publicKey, first);
    EXPECT_EQ(admitted.epoch(), 0);
    std::vector<Bytes> both{first.publicKey, second.publicKey}, members = admitted.members();
    std::sort(both.begin(), both.end());
    std::sort(members.begin(), members.end());
    EXPECT_EQ(members, both);
    const crypto::SecureBytes key = admitted.open(backend, first);
    EXPECT_TRUE(std::ranges::equal(admitted.open(backend, second).bytes(), key.bytes()));
    EXPECT_THROW(created.admit(backend, stranger.publicKey, stranger), crypto::DecryptionFailure);
    EXPECT_THROW(admitted.open(backend, stranger), crypto::DecryptionFailure);

    // The list names who stays, not who leaves. A new sync key is made for them and the epoch goes
    // from 0 to 1, so the first device finds no copy it can open and the key it held before no
    // longer matches.
    const SyncKeyRoster rotated = admitted.rotate(backend, {second.publicKey});
    EXPECT_EQ(rotated.epoch(), 1);
    EXPECT_EQ(rotated.members(), std::vector<Bytes>{second.publicKey});
    EXPECT_THROW(rotated.open(backend, first), crypto::DecryptionFailure);
    EXPECT_FALSE(std::ranges::equal(rotated.open(backend, second).bytes(), key.bytes()));

    EXPECT_EQ(SyncKeyRoster::fromJson(nlohmann::json::parse(rotated.toJson().dump())), rotated);
    // A copy sealed for epoch 1 does not open when the roster claims epoch 2.
    nlohmann::json claimed = nlohmann::json::parse(rotated.toJson().dump());
    claimed["e"] = 2;
    // fromJson accepts the altered epoch; the mismatch is found only when a copy is opened.
    EXPECT_THROW(SyncKeyRoster::fromJson(claimed).open(backend, second), crypto::DecryptionFailure);
    for (const char* bad : {R"({"s":{}})", R"({"e":0})", R"({"e":0,"s":{"k":1}})", R"([])"}) {
        EXPECT_THROW(SyncKeyRoster::fromJson(nlohmann::json::parse(bad)), crypto::MalformedRecordError) << bad;
    }
    EXPECT_THROW(SyncKeyRoster::create(backend, Bytes(5)), crypto::OstrelCryptoError);
}

}  // namespace
}  // namespace ostrel
