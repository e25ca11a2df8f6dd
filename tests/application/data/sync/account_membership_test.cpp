#include <gtest/gtest.h>

#include <random>

#include "application/data/sync/account_membership.h"
#include "crypto/primitives/crypto_errors.h"
#include "crypto/primitives/default_crypto_backend.h"

namespace ostrel {
namespace {

using crypto::AsymmetricKeyPair;

struct Device {
    AsymmetricKeyPair signing;
    AsymmetricKeyPair exchange;
};

class AccountMembershipTest : public ::testing::Test {
protected:
    Device newDevice() { return {backend.generateEd25519KeyPair(), backend.generateX25519KeyPair()}; }
    DeviceEntry entry(const Device& d, const std::string& name, std::int64_t u, bool withKey = true) {
        DeviceEntry e{.deviceKey = d.signing.publicKey, .name = name, .updated = u};
        if (withKey) e.encryptionKey = d.exchange.publicKey;
        return e;
    }

    crypto::DefaultCryptoBackend backend;
    AsymmetricKeyPair authority = backend.generateEd25519KeyPair();
    Device first = newDevice();
    Device second = newDevice();
};

TEST_F(AccountMembershipTest, WrittenFormAndRoundTrip) {
    AccountMembership m = AccountMembership::create(100, backend, first.exchange.publicKey, first.signing.publicKey, "Desk");
    const nlohmann::json bare = nlohmann::json::parse(m.withDirectory({}).toJson().dump());
    EXPECT_EQ(bare.size(), 2u);
    EXPECT_TRUE(bare.contains("r") && bare.contains("x"));
    m = m.admit(200, backend, second.exchange.publicKey, second.signing.publicKey, "Phone", "sig-2", first.exchange,
                &authority);
    m = m.withRemovalGuard(RemovalGuard{.salt = Bytes(16, 1), .hash = Bytes(32, 2), .updated = 7});
    EXPECT_EQ(AccountMembership::fromBytes(m.toBytes()), m);
    EXPECT_EQ(m.directory.entryFor(second.signing.publicKey)->signature, "sig-2");
    for (const char* bad : {R"({"x":[]})", R"({"r":{"e":0,"s":{}}})", R"({"r":{"e":0,"s":{}},"x":{}})", R"([])",
                            R"({"r":{"e":0,"s":{}},"x":[],"d":{"AAAA":{"u":1}}})"}) {
        EXPECT_THROW(AccountMembership::fromBytes(toBytes(bad)), crypto::MalformedRecordError) << bad;
    }
}

TEST_F(AccountMembershipTest, MergeTable) {
    const Device d = newDevice();
    struct Case {
        const char* name;
        DeviceEntry a, b;
        const char* kept;
    };
    DeviceEntry withoutKey = entry(d, "Den", 100, false);
    DeviceEntry withKey = entry(d, "Den", 100, true);
    const Case cases[] = {
        {"later u", entry(d, "Old", 100), entry(d, "New", 200), "New"},
        {"same u, later name", entry(d, "Den", 100), entry(d, "Office", 100), "Office"},
        {"same u and name, the one with a key", withoutKey, withKey, "key"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DeviceEntry& ab = DeviceDirectory::pick(c.a, c.b);
        const DeviceEntry& ba = DeviceDirectory::pick(c.b, c.a);
        EXPECT_EQ(ab, ba);
        if (std::string(c.kept) == "key") EXPECT_TRUE(ab.encryptionKey);
        else EXPECT_EQ(ab.name, c.kept);
    }
    // An older entry never replaces the held one.
    const DeviceDirectory held = DeviceDirectory().withDevice(entry(d, "New", 200));
    EXPECT_EQ(held.withDevice(entry(d, "Old", 100)).entryFor(d.signing.publicKey)->name, "New");

    // Rosters: the later epoch from either side; guards: the later stamp, a tie to the one
    // with a password, whichever side holds it.
    AccountMembership base = AccountMembership::create(1, backend, first.exchange.publicKey, first.signing.publicKey, "A");
    AccountMembership rotated = base.remove(5, authority, backend, second.signing.publicKey, {first.exchange.publicKey});
    EXPECT_EQ(base.mergedWith(rotated).roster.epoch(), 1);
    EXPECT_EQ(rotated.mergedWith(base).roster.epoch(), 1);
    const RemovalGuard cleared{.updated = 10};
    const RemovalGuard password{.salt = Bytes(16, 1), .hash = Bytes(32, 2), .updated = 10};
    const RemovalGuard laterCleared{.updated = 11};
    EXPECT_EQ(base.withRemovalGuard(cleared).mergedWith(base.withRemovalGuard(password)).guard, password);
    EXPECT_EQ(base.withRemovalGuard(password).mergedWith(base.withRemovalGuard(cleared)).guard, password);
    EXPECT_EQ(base.withRemovalGuard(laterCleared).mergedWith(base.withRemovalGuard(password)).guard, laterCleared);
    EXPECT_EQ(base.mergedWith(base.withRemovalGuard(password)).guard, password);
}

// Two devices holding the same two memberships store the same bytes, whichever is local.
TEST_F(AccountMembershipTest, MergeIsSymmetricOverRandomPairs) {
    std::mt19937 random(7);
    std::vector<Device> devices;
    for (int i = 0; i < 4; ++i) devices.push_back(newDevice());
    const AccountMembership root =
        AccountMembership::create(1, backend, first.exchange.publicKey, first.signing.publicKey, "Root");
    const auto variant = [&] {
        AccountMembership m = root;
        const int steps = static_cast<int>(random() % 4);
        for (int s = 0; s < steps; ++s) {
            const Device& d = devices[random() % devices.size()];
            const std::int64_t at = static_cast<std::int64_t>(random() % 5) * 100;
            switch (random() % 4) {
            case 0:
                if (!m.roster.members().empty() &&
                    m.roster.members().front() == first.exchange.publicKey) {
                    m = m.admit(at, backend, d.exchange.publicKey, d.signing.publicKey,
                                random() % 2 ? "Den" : "Office", "", first.exchange);
                }
                break;
            case 1:
                m = m.withDirectory(m.directory.withDevice(entry(d, random() % 2 ? "Den" : "Office", at, random() % 2)));
                break;
            case 2:
                m = m.remove(at, authority, backend, d.signing.publicKey, {first.exchange.publicKey});
                break;
            default:
                m = m.withRemovalGuard(RemovalGuard{.updated = at});
                break;
            }
        }
        return m;
    };
    for (int i = 0; i < 40; ++i) {
        const AccountMembership a = variant();
        const AccountMembership b = variant();
        EXPECT_EQ(a.mergedWith(b).toBytes(), b.mergedWith(a).toBytes()) << i;
        EXPECT_EQ(a.mergedWith(b).mergedWith(b).toBytes(), a.mergedWith(b).toBytes()) << i;
    }
}

TEST_F(AccountMembershipTest, RemovalStaysUnlessTheAuthorityAdmitsAgain) {
    const AccountMembership both =
        AccountMembership::create(100, backend, first.exchange.publicKey, first.signing.publicKey, "Desk")
            .admit(200, backend, second.exchange.publicKey, second.signing.publicKey, "Phone", "", first.exchange,
                   &authority);
    const AccountMembership removed =
        both.remove(500, authority, backend, second.signing.publicKey, {first.exchange.publicKey});
    const auto revoked = [&](const AccountMembership& m) {
        return m.effectiveRevocations(backend, authority.publicKey).find(second.signing.publicKey) != nullptr;
    };
    EXPECT_TRUE(revoked(removed));
    EXPECT_FALSE(removed.roster.open(backend, first.exchange).bytes().empty());
    EXPECT_THROW(removed.roster.open(backend, second.exchange), crypto::DecryptionFailure);

    // The removed device renames itself with a clock far ahead; a stale peer still holds
    // the entry from before the removal. Neither brings it back.
    DeviceEntry renamed = entry(second, "Totally new", 9'000'000'000'000);
    const AccountMembership selfRenamed = removed.withDirectory(removed.directory.withDevice(renamed));
    EXPECT_TRUE(revoked(selfRenamed));
    EXPECT_TRUE(revoked(removed.mergedWith(both)));
    EXPECT_TRUE(revoked(both.mergedWith(removed)));
    const AccountMembership renamedElsewhere = both.withDirectory(both.directory.withDevice(renamed));
    EXPECT_TRUE(revoked(removed.mergedWith(renamedElsewhere)));
    EXPECT_TRUE(revoked(renamedElsewhere.mergedWith(removed)));

    // A forged admission does not lift it; the authority's later admission does, on both sides.
    DeviceEntry forged = renamed;
    forged.admission = DeviceAdmission::issue(600, backend.generateEd25519KeyPair(), backend, second.signing.publicKey);
    EXPECT_TRUE(revoked(removed.withDirectory(removed.directory.without(second.signing.publicKey).withDevice(forged))));
    const AccountMembership readmitted =
        removed.admit(700, backend, second.exchange.publicKey, second.signing.publicKey, "Phone", "", first.exchange,
                      &authority);
    EXPECT_FALSE(revoked(readmitted));
    EXPECT_FALSE(revoked(readmitted.mergedWith(removed)));
    EXPECT_FALSE(revoked(removed.mergedWith(readmitted)));
    // The revocation itself stays in the log.
    EXPECT_NE(readmitted.revocations.find(second.signing.publicKey), nullptr);
    // A revoked device with no directory entry at all is revoked.
    const AccountMembership noEntry = removed.withDirectory({});
    EXPECT_TRUE(revoked(noEntry));
}

// What another syncing device can write without the authority's key: a revocation dated
// earlier with made-up signature bytes, an admission with a late time, a tombstone. None
// of it lifts a removal or removes anybody, and none of it is kept by the merge.
TEST_F(AccountMembershipTest, ForgedRecordsNeitherLiftNorMakeARemovalAndDoNotTravelOn) {
    const Device third = newDevice();
    const AccountMembership both =
        AccountMembership::create(100, backend, first.exchange.publicKey, first.signing.publicKey, "Desk")
            .admit(200, backend, second.exchange.publicKey, second.signing.publicKey, "Phone", "", first.exchange,
                   &authority)
            .admit(210, backend, third.exchange.publicKey, third.signing.publicKey, "Laptop", "", first.exchange,
                   &authority);
    const AccountMembership removed =
        both.remove(500, authority, backend, second.signing.publicKey, {first.exchange.publicKey});
    const Bytes& key = authority.publicKey;
    const auto revoked = [&](const AccountMembership& m, const Device& d) {
        return m.effectiveRevocations(backend, key).isRevoked(key, backend, d.signing.publicKey);
    };
    const auto withEntry = [](const AccountMembership& m, const DeviceEntry& e) {
        return m.withDirectory(m.directory.without(e.deviceKey).withDevice(e));
    };

    // A forged earlier revocation and a forged later admission, sent together.
    AccountMembership undo = removed;
    DeviceRevocation earlier = *removed.revocations.find(second.signing.publicKey);
    earlier.time -= 1;
    earlier.signature = backend.randomBytes(64);
    undo.revocations = RevocationLog({earlier});
    DeviceEntry readmitted = *removed.directory.entryFor(second.signing.publicKey);
    readmitted.removedAt.reset();
    readmitted.admission = DeviceAdmission{.time = 900, .signature = backend.randomBytes(64)};
    undo = withEntry(undo, readmitted);

    // A far-future tombstone for an admitted device, without any revocation.
    DeviceEntry tomb = *both.directory.entryFor(third.signing.publicKey);
    tomb.removedAt = 9'000'000'000'000;
    const AccountMembership cut = withEntry(both, tomb);

    struct Case {
        const char* name;
        AccountMembership local, incoming;
    };
    const Case cases[] = {{"forged revocation and admission", removed, undo},
                          {"forged tombstone", removed, cut},
                          {"both forged at once", removed, withEntry(undo, tomb)}};
    for (const Case& c : cases) {
        for (const bool swapped : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (swapped ? " (theirs local)" : ""));
            const AccountMembership& a = swapped ? c.incoming : c.local;
            const AccountMembership& b = swapped ? c.local : c.incoming;
            const AccountMembership merged = a.mergedWith(b, backend, key);
            EXPECT_EQ(merged.toBytes(), b.mergedWith(a, backend, key).toBytes());
            EXPECT_TRUE(revoked(merged, second));
            EXPECT_FALSE(revoked(merged, third));
            // Only what the authority signed is left, and a merge of the result changes nothing.
            EXPECT_EQ(*merged.revocations.find(second.signing.publicKey),
                      *removed.revocations.find(second.signing.publicKey));
            EXPECT_EQ(merged.directory.entryFor(second.signing.publicKey)->admission,
                      removed.directory.entryFor(second.signing.publicKey)->admission);
            EXPECT_TRUE(merged.directory.entryFor(second.signing.publicKey)->removedAt);
            EXPECT_FALSE(merged.directory.entryFor(third.signing.publicKey)->removedAt);
            EXPECT_TRUE(merged.directory.entryFor(third.signing.publicKey)->admission);
            EXPECT_EQ(merged.mergedWith(merged, backend, key).toBytes(), merged.toBytes());
        }
    }

    // Between valid revocations of one device the earlier still wins; a removal after the
    // authority admitted the device again is not lost to the one before it, and holds
    // against a peer that still has the re-admitted entry.
    const AccountMembership later =
        both.remove(600, authority, backend, second.signing.publicKey, {first.exchange.publicKey});
    EXPECT_EQ(removed.mergedWith(later, backend, key).revocations.find(second.signing.publicKey)->time, 500);
    const AccountMembership again =
        removed.admit(700, backend, second.exchange.publicKey, second.signing.publicKey, "Phone", "", first.exchange,
                      &authority);
    EXPECT_FALSE(revoked(again.mergedWith(removed, backend, key), second));
    // Removed again on a device whose clock is behind the admission.
    const AccountMembership removedAgain =
        again.remove(650, authority, backend, second.signing.publicKey, {first.exchange.publicKey});
    EXPECT_TRUE(revoked(removedAgain, second));
    EXPECT_TRUE(revoked(removedAgain.mergedWith(again, backend, key), second));
    EXPECT_TRUE(revoked(again.mergedWith(removedAgain, backend, key), second));
    EXPECT_TRUE(revoked(again.mergedWith(removed, backend, key).mergedWith(removedAgain, backend, key), second));
}

TEST_F(AccountMembershipTest, DirectoryLookups) {
    const Device d = newDevice();
    DeviceEntry a = entry(first, "Desk", 1);
    a.signature = "machine";
    DeviceEntry b = entry(d, "Desk again", 2);
    b.signature = "machine";
    const DeviceDirectory directory = DeviceDirectory().withDevice(a).withDevice(b);
    EXPECT_EQ(directory.bySignature("machine", d.signing.publicKey)->name, "Desk");
    EXPECT_EQ(directory.bySignature("machine", first.signing.publicKey)->name, "Desk again");
    EXPECT_EQ(directory.bySignature("", d.signing.publicKey), nullptr);
    EXPECT_EQ(directory.without(d.signing.publicKey).devices().size(), 1u);
    EXPECT_EQ(DeviceDirectory::fromJson(nlohmann::json::parse(directory.toJson().dump())), directory);
}

TEST_F(AccountMembershipTest, AccountTag) {
    const std::string tag = accountTagOf(backend, "vault-1");
    EXPECT_EQ(tag.size(), 22u);
    EXPECT_EQ(tag, accountTagOf(backend, "vault-1"));
    EXPECT_NE(tag, accountTagOf(backend, "vault-2"));
    EXPECT_EQ(tag.find_first_of("+/="), std::string::npos);
}

}  // namespace
}  // namespace ostrel
