#include <gtest/gtest.h>

#include <limits>
#include <random>

#include "application/data/merge/hlc.h"
#include "application/data/sync/account_membership.h"
#include "crypto/primitives/crypto_errors.h"
#include "crypto/primitives/default_crypto_backend.h"

namespace ostrel {
namespace {

using crypto::AsymmetricKeyPair;

// This device's clock in the merges below: every record the tests sign lies well before it.
constexpr std::int64_t kNow = 1'000'000;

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
        {"a signed name before a later unsigned one", entry(d, "Den", 100).namedBy(d.signing, backend),
         entry(d, "Attic", 900), "Den"},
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

    // The third device removed and admitted again, both signed; a tombstone nobody signed,
    // dated after the admission, beside the valid revocation of another time. Kept, it
    // would win the entry for the device and bring back the admission that the revocation
    // ends.
    const AccountMembership thirdBack =
        removed.remove(520, authority, backend, third.signing.publicKey, {first.exchange.publicKey})
            .admit(720, backend, third.exchange.publicKey, third.signing.publicKey, "Laptop", "", first.exchange,
                   &authority);
    DeviceEntry lateTomb = tomb;
    lateTomb.removedAt = 800;

    struct Case {
        const char* name;
        AccountMembership local, incoming;
    };
    const Case cases[] = {{"forged revocation and admission", removed, undo},
                          {"forged tombstone", removed, cut},
                          {"both forged at once", removed, withEntry(undo, tomb)},
                          {"forged tombstone beside a valid revocation", thirdBack, withEntry(thirdBack, lateTomb)}};
    for (const Case& c : cases) {
        for (const bool swapped : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (swapped ? " (theirs local)" : ""));
            const AccountMembership& a = swapped ? c.incoming : c.local;
            const AccountMembership& b = swapped ? c.local : c.incoming;
            const AccountMembership merged = a.mergedWith(b, backend, key, kNow);
            EXPECT_EQ(merged.toBytes(), b.mergedWith(a, backend, key, kNow).toBytes());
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
            EXPECT_EQ(merged.mergedWith(merged, backend, key, kNow).toBytes(), merged.toBytes());
        }
    }

    // Between valid revocations of one device the earlier still wins; a removal after the
    // authority admitted the device again is not lost to the one before it, and holds
    // against a peer that still has the re-admitted entry.
    const AccountMembership later =
        both.remove(600, authority, backend, second.signing.publicKey, {first.exchange.publicKey});
    EXPECT_EQ(removed.mergedWith(later, backend, key, kNow).revocations.find(second.signing.publicKey)->time, 500);
    const AccountMembership again =
        removed.admit(700, backend, second.exchange.publicKey, second.signing.publicKey, "Phone", "", first.exchange,
                      &authority);
    EXPECT_FALSE(revoked(again.mergedWith(removed, backend, key, kNow), second));
    // Removed again on a device whose clock is behind the admission.
    const AccountMembership removedAgain =
        again.remove(650, authority, backend, second.signing.publicKey, {first.exchange.publicKey});
    EXPECT_TRUE(revoked(removedAgain, second));
    EXPECT_TRUE(revoked(removedAgain.mergedWith(again, backend, key, kNow), second));
    EXPECT_TRUE(revoked(again.mergedWith(removedAgain, backend, key, kNow), second));
    EXPECT_TRUE(revoked(again.mergedWith(removed, backend, key, kNow).mergedWith(removedAgain, backend, key, kNow), second));
}

// A device that once held the authority's key can sign removals and admissions of any date.
// What lies beyond this device's clock and the allowance is refused at merge (and so never
// travels on); a removal ends every admission held when it is made, and pairing a device
// again lifts every removal held.
TEST_F(AccountMembershipTest, FarDatedRecordsAreRefusedAndRemovalAndPairingAgainTakeEffect) {
    const std::int64_t reach = kNow + Hlc::kMaxLeadMs;
    const std::int64_t year2100 = 4'102'444'800'000;
    const std::int64_t largest = std::numeric_limits<std::int64_t>::max();
    const std::int64_t fastBy25h = kNow + 25LL * 3'600'000;
    static_assert(Hlc::kMaxLeadMs < 25LL * 3'600'000);
    const Bytes& key = authority.publicKey;
    const AccountMembership both =
        AccountMembership::create(100, backend, first.exchange.publicKey, first.signing.publicKey, "Desk")
            .admit(200, backend, second.exchange.publicKey, second.signing.publicKey, "Phone", "", first.exchange,
                   &authority);
    // The second device admits itself at that time.
    const auto selfAdmitted = [&](std::int64_t at) {
        DeviceEntry self = *both.directory.entryFor(second.signing.publicKey);
        self.admission = DeviceAdmission::issue(at, authority, backend, second.signing.publicKey);
        return both.withDirectory(both.directory.without(self.deviceKey).withDevice(self));
    };
    // The second device removed by a clock that reads that time.
    const auto removedAt = [&](std::int64_t at) {
        return both.remove(at, authority, backend, second.signing.publicKey, {first.exchange.publicKey});
    };
    const auto revoked = [&](const AccountMembership& m) {
        return m.effectiveRevocations(backend, key).isRevoked(key, backend, second.signing.publicKey);
    };

    enum class Then { ownerRemoves, ownerPairsAgain };
    struct Case {
        const char* name;
        AccountMembership sent;
        bool refused;
        Then then;
    };
    const Case cases[] = {
        {"self-admission at the largest time", selfAdmitted(largest), true, Then::ownerRemoves},
        {"self-admission in 2100", selfAdmitted(year2100), true, Then::ownerRemoves},
        {"self-admission just beyond the reach", selfAdmitted(reach + 1), true, Then::ownerRemoves},
        {"self-admission at the edge of the reach", selfAdmitted(reach), false, Then::ownerRemoves},
        {"removal at the largest time", removedAt(largest), true, Then::ownerPairsAgain},
        {"removal in 2100", removedAt(year2100), true, Then::ownerPairsAgain},
        {"removal by a clock 25 h fast", removedAt(fastBy25h), true, Then::ownerPairsAgain},
        {"removal just within the reach", removedAt(reach - 1), false, Then::ownerPairsAgain},
    };
    for (const Case& c : cases) {
        for (const bool swapped : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (swapped ? " (theirs local)" : ""));
            const AccountMembership merged =
                swapped ? c.sent.mergedWith(both, backend, key, kNow) : both.mergedWith(c.sent, backend, key, kNow);
            // Refused: nothing of it is kept to travel on (a rotated roster says nobody's in).
            const AccountMembership held = both.mergedWith(both, backend, key, kNow);
            EXPECT_EQ(merged.revocations == held.revocations && merged.directory == held.directory, c.refused);
            if (c.then == Then::ownerRemoves) {
                const AccountMembership removal =
                    merged.remove(kNow, authority, backend, second.signing.publicKey, {first.exchange.publicKey});
                EXPECT_TRUE(revoked(removal));
                // Whatever the removed device sends again, and wherever it is merged.
                EXPECT_TRUE(revoked(removal.mergedWith(c.sent, backend, key, kNow)));
                EXPECT_TRUE(revoked(c.sent.mergedWith(removal, backend, key, kNow)));
            } else {
                // The owner's own store may still hold the far removal (its clock ran ahead).
                for (const AccountMembership* held : {&merged, &c.sent}) {
                    const AccountMembership paired =
                        held->admit(kNow, backend, second.exchange.publicKey, second.signing.publicKey, "Phone", "",
                                    first.exchange, &authority);
                    EXPECT_FALSE(revoked(paired));
                    EXPECT_FALSE(revoked(paired.mergedWith(c.sent, backend, key, kNow)));
                    EXPECT_FALSE(revoked(c.sent.mergedWith(paired, backend, key, kNow)));
                }
            }
        }
    }
}

// Names: only the device named or the authority (at pairing) can give one. Another device
// renaming it, or renaming itself without signing, changes nothing on any device.
TEST_F(AccountMembershipTest, ANameCountsOnlyWhenTheDeviceItNamesOrTheAuthoritySignedIt) {
    const Bytes& key = authority.publicKey;
    AccountMembership both =
        AccountMembership::create(100, backend, first.exchange.publicKey, first.signing.publicKey, "Laptop")
            .admit(200, backend, second.exchange.publicKey, second.signing.publicKey, "Phone", "", first.exchange,
                   &authority);
    const DeviceEntry laptop = both.directory.entryFor(first.signing.publicKey)->namedBy(first.signing, backend);
    both = both.withDirectory(both.directory.without(laptop.deviceKey).withDevice(laptop));
    const DeviceEntry& phone = *both.directory.entryFor(second.signing.publicKey);
    EXPECT_TRUE(laptop.nameCounts(backend, key));
    EXPECT_TRUE(laptop.nameSignedBySelf(backend));
    EXPECT_TRUE(phone.nameCounts(backend, key));
    EXPECT_FALSE(phone.nameSignedBySelf(backend));

    const auto renamed = [](const DeviceEntry& entry, const std::string& name) {
        DeviceEntry out = entry;
        out.name = name;
        out.updated += 1000;
        return out;
    };
    const auto with = [](AccountMembership m, std::initializer_list<DeviceEntry> entries) {
        for (const DeviceEntry& e : entries) m = m.withDirectory(m.directory.without(e.deviceKey).withDevice(e));
        return m;
    };
    DeviceEntry laptopUnsigned = renamed(laptop, "OLD LAPTOP - lost, remove me");
    laptopUnsigned.nameSignature.reset();
    const DeviceEntry laptopByPhone = renamed(laptop, "OLD LAPTOP - lost, remove me").namedBy(second.signing, backend);
    DeviceEntry phoneUnsigned = renamed(phone, "Laptop");
    phoneUnsigned.nameSignature.reset();
    // The signature of the old name kept over the new one.
    const DeviceEntry phoneKeptSignature = renamed(phone, "Laptop");
    struct Case {
        const char* name;
        AccountMembership sent;
    };
    const Case cases[] = {{"another device renamed, unsigned", with(both, {laptopUnsigned})},
                          {"another device renamed, signed by the renamer", with(both, {laptopByPhone})},
                          {"itself renamed, unsigned", with(both, {phoneUnsigned})},
                          {"itself renamed under an old signature", with(both, {phoneKeptSignature})},
                          {"all at once", with(both, {laptopByPhone, phoneUnsigned})}};
    for (const Case& c : cases) {
        for (const bool swapped : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (swapped ? " (theirs local)" : ""));
            const AccountMembership merged =
                swapped ? c.sent.mergedWith(both, backend, key, kNow) : both.mergedWith(c.sent, backend, key, kNow);
            EXPECT_EQ(merged.directory.entryFor(first.signing.publicKey)->name, "Laptop");
            EXPECT_EQ(merged.directory.entryFor(second.signing.publicKey)->name, "Phone");
            // A device that has only the renamed entries sees names that do not count.
            const AccountMembership alone = c.sent.mergedWith(c.sent, backend, key, kNow);
            for (const DeviceEntry& entry : alone.directory.devices()) {
                EXPECT_TRUE(entry.name == "Laptop" || entry.name == "Phone" || !entry.nameCounts(backend, key))
                    << entry.name;
            }
        }
    }

    // A device renaming itself, signed, is believed everywhere.
    const DeviceEntry phoneRenamed = renamed(phone, "Phone 2").namedBy(second.signing, backend);
    EXPECT_EQ(both.mergedWith(with(both, {phoneRenamed}), backend, key, kNow)
                  .directory.entryFor(second.signing.publicKey)->name,
              "Phone 2");
    // A signed name dated beyond the reach does not count.
    DeviceEntry ahead = laptop;
    ahead.name = "Ahead";
    ahead.updated = kNow + Hlc::kMaxLeadMs + 1;
    ahead = ahead.namedBy(first.signing, backend);
    EXPECT_EQ(both.mergedWith(with(both, {ahead}), backend, key, kNow).directory.entryFor(first.signing.publicKey)->name,
              "Laptop");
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
