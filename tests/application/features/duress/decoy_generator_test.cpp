/*
 * Tests the decoy vault from its random draws up to its storage. Scripted bytes pin down the exact
 * arithmetic of between and pickDistinct. Generated content is then checked over many rounds with
 * real randomness, so those checks are about shapes, ranges and order rather than exact values.
 * Last, one generated vault is seeded into a repository and read back node by node against the
 * content it came from.
 */
#include "application/features/duress/decoy_generator.h"

#include "application/data/repositories/vault_repository.h"
#include "crypto/primitives/default_crypto_backend.h"
#include "tests/application/data/repositories/repository_fixture.h"

#include <gtest/gtest.h>

#include <QDateTime>

#include <deque>
#include <map>
#include <regex>
#include <set>

namespace ostrel::test {
namespace {

// The real backend, whose random bytes come from a script while it lasts; counts draws.
class ScriptedBackend : public crypto::DefaultCryptoBackend {
public:
    // Counts calls, not bytes. With no script left at the start of a call, the real backend
    // answers; a script that runs out midway is padded with zeros, so {7} asked for two bytes
    // gives {7, 0}.
    Bytes randomBytes(std::size_t n) override {
        ++draws;
        if (script.empty()) return crypto::DefaultCryptoBackend::randomBytes(n);
        Bytes out;
        for (std::size_t i = 0; i < n; ++i) {
            out.push_back(script.empty() ? 0 : script.front());
            if (!script.empty()) script.pop_front();
        }
        return out;
    }
    std::deque<std::uint8_t> script;
    int draws = 0;
};

TEST(DecoyGenerator, BetweenAndPickDistinctDrawAsSpecified) {
    ScriptedBackend backend;
    DecoyGenerator generator(backend);
    // Equal bounds draw nothing; otherwise two bytes, big-endian, modulo the span.
    EXPECT_EQ(generator.between(5, 5), 5);
    // Reversed bounds are treated like equal ones: the lower argument comes back and nothing is
    // drawn.
    EXPECT_EQ(generator.between(7, 3), 7);
    EXPECT_EQ(backend.draws, 0);
    // Three draws of two bytes each: 256, 65535 and 5.
    backend.script = {0x01, 0x00, 0xFF, 0xFF, 0x00, 0x05};
    EXPECT_EQ(generator.between(0, 1), 0);     // 256 mod 2
    EXPECT_EQ(generator.between(3, 4), 4);     // 65535 mod 2
    // The span is 999 - 100 + 1 = 900, so 5 mod 900 is added to 100.
    EXPECT_EQ(generator.between(100, 999), 105);
    EXPECT_EQ(backend.draws, 3);

    // Indexes in the order first drawn, repeats skipped.
    backend.script = {0, 2, 0, 2, 0, 0, 0, 2, 0, 1};
    // The draws modulo 3 start 2, 2, 0: the second 2 is skipped and 0 completes the pair. The
    // result keeps the order of drawing and is not sorted.
    EXPECT_EQ(generator.pickDistinct(3, 2), (std::vector<std::size_t>{2, 0}));
    backend.script.clear();
    // A source that always says 0 gives up after 8 × n draws.
    backend.draws = 0;
    // Two bytes for each of the 40 draws, so the real backend is never reached and cannot supply
    // another index.
    backend.script = std::deque<std::uint8_t>(2 * 40, 0);
    // The limit follows the pool size, 8 × 5 = 40, not the 3 indexes wanted. The result may thus
    // be shorter than asked for, here a single index.
    EXPECT_EQ(generator.pickDistinct(5, 3), std::vector<std::size_t>{0});
    EXPECT_EQ(backend.draws, 40);
}

TEST(DecoyGenerator, StructureFieldsAndIds) {
    crypto::DefaultCryptoBackend backend;
    std::map<std::string, std::set<std::string>> services;
    // The generator's own table is the reference, so a service added there needs no change here.
    for (const DecoyGenerator::ServiceFolder& folder : DecoyGenerator::folderTable())
        services[folder.name] = std::set<std::string>(folder.services.begin(), folder.services.end());
    const std::regex email(R"([a-z]+\.[a-z]+@example\.com)");
    const std::regex url(R"(https://www\.[a-z]+\.com)");
    const std::regex expiry(R"((0[1-9]|1[0-2])/(27|28|29|30))");
    const std::regex cvv(R"([1-9][0-9]{2})");
    const std::regex passphrase(R"([A-Z][a-z]+[A-Z][a-z]+[A-Z][a-z]+[0-9]{1,3})");
    int logins = 0, withUrl = 0;
    for (int round = 0; round < 40; ++round) {
        const DecoyContent vault = decoyContentFor(backend);
        // Three or four login folders come first, then Cards and Wi-Fi, which makes five or six.
        // The size checks are fatal because the lines below index from the end.
        ASSERT_GE(vault.size(), 5u);
        ASSERT_LE(vault.size(), 6u);
        EXPECT_EQ(vault[vault.size() - 2].folder, "Cards");
        EXPECT_EQ(vault.back().folder, "Wi-Fi");
        std::set<std::string> folders;
        int serial = 0;
        // Ids run on through the whole vault and do not restart with a secret or folder: after
        // logins of 2 and 3 fields, d0 to d4, the next field is d5. Fields must therefore be
        // passed in here in their stored order.
        auto expectId = [&](const domain::SecretField& field) { EXPECT_EQ(field.id(), "d" + std::to_string(serial++)); };
        // Stops before the last two folders, which hold no logins. Adding to i rather than
        // subtracting from size() avoids unsigned wrap-around.
        for (std::size_t i = 0; i + 2 < vault.size(); ++i) {
            const DecoyFolder& folder = vault[i];
            // Fatal, because operator[] below would insert an empty set for an unknown folder and
            // hide the real cause.
            ASSERT_TRUE(services.count(folder.folder)) << folder.folder;
            // insert reports false for a name already present, so this checks that no folder
            // appears twice; the logins in a folder are checked the same way.
            EXPECT_TRUE(folders.insert(folder.folder).second);
            const std::size_t offered = services[folder.folder].size();
            EXPECT_GE(folder.secrets.size(), 2u);
            EXPECT_LE(folder.secrets.size(), offered);
            std::set<std::string> used;
            for (const DecoySecret& login : folder.secrets) {
                ++logins;
                EXPECT_TRUE(services[folder.folder].count(login.name));
                EXPECT_TRUE(used.insert(login.name).second);
                EXPECT_GE(login.ageDays, 30);
                EXPECT_LE(login.ageDays, 900);
                ASSERT_GE(login.fields.size(), 2u);
                ASSERT_LE(login.fields.size(), 3u);
                EXPECT_EQ(login.fields[0].keyType().id, "email");
                EXPECT_TRUE(std::regex_match(login.fields[0].value(), email)) << login.fields[0].value();
                EXPECT_EQ(login.fields[1].keyType().id, "password");
                EXPECT_EQ(login.fields[1].value().size(), 16u);
                if (login.fields.size() == 3) {
                    ++withUrl;
                    EXPECT_EQ(login.fields[2].keyType().id, "url");
                    EXPECT_TRUE(std::regex_match(login.fields[2].value(), url)) << login.fields[2].value();
                }
                for (const domain::SecretField& field : login.fields) {
                    expectId(field);
                    EXPECT_FALSE(field.label().has_value());
                    EXPECT_EQ(field.updatedAt(), 0);
                    EXPECT_FALSE(field.deleted());
                }
            }
        }
        EXPECT_GE(folders.size(), 3u);
        // at(0) throws if the folder has no secret, where operator[] would be undefined.
        const DecoySecret& card = vault[vault.size() - 2].secrets.at(0);
        ASSERT_EQ(card.fields.size(), 4u);
        EXPECT_TRUE(std::regex_match(card.name, std::regex(R"((HDFC|ICICI|SBI|Axis|Kotak) (Debit|Credit) card)")));
        EXPECT_EQ(card.fields[0].keyType().id, "card_number");
        EXPECT_EQ(card.fields[1].keyType().id, "card_type");
        EXPECT_TRUE(card.fields[1].value() == "Debit" || card.fields[1].value() == "Credit");
        EXPECT_TRUE(std::regex_match(card.fields[2].value(), expiry)) << card.fields[2].value();
        EXPECT_TRUE(std::regex_match(card.fields[3].value(), cvv)) << card.fields[3].value();
        EXPECT_GE(card.ageDays, 200);
        EXPECT_LE(card.ageDays, 1200);
        for (const domain::SecretField& field : card.fields) expectId(field);
        const DecoySecret& wifi = vault.back().secrets.at(0);
        ASSERT_EQ(wifi.fields.size(), 1u);
        EXPECT_TRUE(std::regex_match(wifi.fields[0].value(), passphrase)) << wifi.fields[0].value();
        EXPECT_GE(wifi.ageDays, 400);
        EXPECT_LE(wifi.ageDays, 1400);
        expectId(wifi.fields[0]);
    }
    // About half the logins carry a URL.
    EXPECT_GT(withUrl, logins / 4);
    // With at least 40 rounds × 3 folders × 2 logins = 240 logins, the count must lie between 60
    // and 180, a margin wide enough for random variation.
    EXPECT_LT(withUrl, logins * 3 / 4);
}

TEST_F(RepositoryTest, SeedingStoresTheFoldersWithBackDatedSecrets) {
    crypto::VaultSession owner = master();
    crypto::DefaultCryptoBackend backend;
    const DecoyContent content = decoyContentFor(backend);
    // Taken before seeding, so a creation time worked out from the later clock reading falls
    // slightly less than the full number of days before it.
    const std::int64_t before = QDateTime::currentMSecsSinceEpoch();
    runTask(seedDecoyVault(*repo, owner, content));
    const std::vector<OpenNode> roots = repo->reads().roots(owner);
    const OpenNode& root = roots.front();
    // Fatal, since the loop indexes the stored children by position; the equal count also shows
    // that the root holds nothing besides the decoy folders.
    ASSERT_EQ(root.payload->children.size(), content.size());
    for (std::size_t i = 0; i < content.size(); ++i) {
        EXPECT_EQ(root.payload->children[i].name, content[i].folder);
        const std::optional<OpenNode> folder = repo->reads().openChild(root.payload->children[i], owner);
        ASSERT_TRUE(folder.has_value());
        ASSERT_EQ(folder->payload->children.size(), content[i].secrets.size());
        for (std::size_t j = 0; j < content[i].secrets.size(); ++j) {
            const std::optional<OpenNode> secret = repo->reads().openChild(folder->payload->children[j], owner);
            ASSERT_TRUE(secret.has_value());
            EXPECT_EQ(secret->payload->name, content[i].secrets[j].name);
            // Rounds up to whole days to absorb the time seeding took. For an age of 30 days
            // seeded 250 ms later, the difference is 2,591,999,750 ms, which plain division would
            // turn into 29; adding one day less a millisecond gives 30.
            const std::int64_t days = (before - secret->payload->createdAt + 86'399'999) / 86'400'000;
            EXPECT_EQ(days, content[i].secrets[j].ageDays);
            EXPECT_EQ(secret->fields().size(), content[i].secrets[j].fields.size());
            // A seeded secret must look as if it had been created once and not edited since.
            EXPECT_TRUE(secret->payload->history.empty());
        }
    }
}

}  // namespace
}  // namespace ostrel::test
