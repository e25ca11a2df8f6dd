/*
 * Checks how a device's name and key pairs are created, stored in the settings, read back, renamed
 * and destroyed, and how its signature and random name are formed. Each identity test has its own
 * temporary folder with a database, a data home and a machine identifier. A store keeps the
 * identity it has obtained, so the tests make a new store over the same database whenever the row
 * has to be read again, as after a restart. The signature and name tests need no database.
 */
#include <fstream>

#include <gtest/gtest.h>

#include "application/data/database/ostrel_database.h"
#include "application/data/database/vault_dao.h"
#include "application/data/sync/device_name.h"
#include "application/data/sync/device_signature.h"
#include "application/data/sync/settings_device_identity_store.h"
#include "crypto/primitives/default_crypto_backend.h"
#include "link/base64.h"
#include "link/json_fields.h"
#include "tests/support/qt/run_task.h"
#include "tests/support/temp_dir.h"

namespace ostrel::test {
namespace {

class DeviceIdentityStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The temporary stream closes at the end of the statement, so the file is complete before
        // a store reads it. The line break at the end must not become part of the identifier.
        std::ofstream(folder / "machine-id") << "0123456789abcdef0123456789abcdef\n";
    }

    // Starts without a remembered identity but shares the database and the data home, so it can
    // open what an earlier store has protected.
    std::unique_ptr<SettingsDeviceIdentityStore> newStore() {
        return std::make_unique<SettingsDeviceIdentityStore>(
            VaultDao(*database), backend,
            SettingsDeviceIdentityStore::Options{.dataHome = folder / "home", .machineIdFile = folder / "machine-id"});
    }
    // The marker tells a row that was never written from an empty one, which is what destroy()
    // leaves behind.
    std::string row() { return dao.readSetting(DeviceIdentityStore::kIdentitySetting).value_or("<absent>"); }
    link::JsonTree rowJson() {
        // Held in a named variable because the view passed to the parser only points into it.
        const std::string text = row();
        return link::json::parseObject(ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    }
    void writeRow(const std::string& text) { dao.writeSetting(DeviceIdentityStore::kIdentitySetting, text); }

    // The order matters: the database opens inside the folder and the DAO refers to the database.
    // Destruction runs backwards, so the database is gone before the folder is.
    TempDir folder;
    std::unique_ptr<OstrelDatabase> database = OstrelDatabase::open(folder.path());
    VaultDao dao{*database};
    crypto::DefaultCryptoBackend backend;
};

TEST_F(DeviceIdentityStoreTest, AFreshDeviceGetsANameAndProtectedKeysOnce) {
    auto store = newStore();
    const auto identity = runTask(store->obtain());
    EXPECT_EQ(dao.readSetting(DeviceIdentityStore::kDisplayNameSetting), identity->displayName);
    EXPECT_NE(identity->displayName.find(' '), std::string::npos);
    EXPECT_EQ(identity->deviceSignature, DeviceSignature::of(backend, "0123456789abcdef0123456789abcdef"));

    const link::JsonTree json = rowJson();
    std::vector<std::string> keys;
    for (const auto& [key, value] : json.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"epk", "esk", "pk", "sk"}));  // a tree sorts them
    EXPECT_EQ(link::fromBase64(json["pk"].get<std::string>()), identity->signingKeyPair.publicKey);
    // The private halves are not stored as they are.
    EXPECT_NE(link::fromBase64(json["sk"].get<std::string>()).size(), 32u);
    EXPECT_NE(link::fromBase64(json["esk"].get<std::string>()).size(), 32u);

    // The second call hands out the same object without reading the row.
    writeRow("not json");
    EXPECT_EQ(runTask(store->obtain()), identity);
}

TEST_F(DeviceIdentityStoreTest, StoredRowVariants) {
    const crypto::AsymmetricKeyPair signing = backend.generateEd25519KeyPair();
    const crypto::AsymmetricKeyPair exchange = backend.generateX25519KeyPair();
    const std::string pk = link::toBase64(signing.publicKey);
    const std::string plainSk = link::toBase64(signing.privateKey.bytes());
    const std::string plainEsk = link::toBase64(exchange.privateKey.bytes());
    const std::string epk = link::toBase64(exchange.publicKey);
    const crypto::AsymmetricKeyPair other = backend.generateEd25519KeyPair();

    // What a stored row must lead to: both pairs kept, the signing pair kept with a new exchange
    // pair, two new pairs, or an exception.
    enum class Outcome { sameKeys, sameSigningNewExchange, newKeys, error };
    struct Row {
        const char* what;
        std::string stored;
        Outcome outcome;
    };
    // A missing or unreadable exchange key can be replaced, but damage to the signing pair is an
    // error, because a new signing key would turn this into another device. An empty row is the
    // one case that yields new keys, while "{" does not. The 72 bytes of the last row are not the
    // 32 of a plain key, so they are treated as protected and fail to open.
    const std::vector<Row> rows = {
        {"older plain form", R"({"sk":")" + plainSk + R"(","pk":")" + pk + R"(","esk":")" + plainEsk + R"(","epk":")" + epk + R"("})",
         Outcome::sameKeys},
        {"no exchange pair", R"({"sk":")" + plainSk + R"(","pk":")" + pk + R"("})", Outcome::sameSigningNewExchange},
        {"exchange key not a text", R"({"sk":")" + plainSk + R"(","pk":")" + pk + R"(","esk":5,"epk":")" + epk + R"("})",
         Outcome::sameSigningNewExchange},
        {"empty row after destroy", "", Outcome::newKeys},
        {"not json", "{", Outcome::error},
        {"an array", "[]", Outcome::error},
        {"no sk", R"({"pk":")" + pk + R"("})", Outcome::error},
        {"sk not a text", R"({"sk":1,"pk":")" + pk + R"("})", Outcome::error},
        {"keys of two devices", R"({"sk":")" + plainSk + R"(","pk":")" + link::toBase64(other.publicKey) + R"("})", Outcome::error},
        {"a protected key this user cannot open", R"({"sk":")" + link::toBase64(Bytes(72, 7)) + R"(","pk":")" + pk + R"("})",
         Outcome::error},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        writeRow(r.stored);
        // A new store for each row, since one that had already obtained an identity would not look
        // at the row again.
        auto store = newStore();
        if (r.outcome == Outcome::error) {
            EXPECT_ANY_THROW(runTask(store->obtain()));
            EXPECT_EQ(row(), r.stored);  // a damaged row is never replaced
            continue;
        }
        const auto identity = runTask(store->obtain());
        const bool sameSigning = identity->signingKeyPair.publicKey == signing.publicKey;
        EXPECT_EQ(sameSigning, r.outcome != Outcome::newKeys);
        // The exchange pair survives only in the first row; in the other rows that succeed it has
        // to be a new one.
        EXPECT_EQ(identity->exchangeKeyPair.publicKey == exchange.publicKey, r.outcome == Outcome::sameKeys);
        if (sameSigning) {
            EXPECT_TRUE(std::ranges::equal(identity->signingKeyPair.privateKey.bytes(), signing.privateKey.bytes()));
        }
        // Whatever was read, the row now holds all four members in the protected form,
        // and reads back as the same identity.
        const link::JsonTree json = rowJson();
        EXPECT_EQ(json.size(), 4u);
        EXPECT_NE(link::fromBase64(json["sk"].get<std::string>()).size(), 32u);
        EXPECT_NE(link::fromBase64(json["esk"].get<std::string>()).size(), 32u);
        // Read by another store, so the keys must come out of the protected row just written and
        // not out of memory.
        const auto again = runTask(newStore()->obtain());
        EXPECT_EQ(again->signingKeyPair.publicKey, identity->signingKeyPair.publicKey);
        EXPECT_EQ(again->exchangeKeyPair.publicKey, identity->exchangeKeyPair.publicKey);
        EXPECT_TRUE(std::ranges::equal(again->exchangeKeyPair.privateKey.bytes(),
                                       identity->exchangeKeyPair.privateKey.bytes()));
    }
}

TEST_F(DeviceIdentityStoreTest, OverlappingFirstCallsGiveOneIdentity) {
    auto store = newStore();
    // Both calls are started before either is awaited, so the second arrives while the first may
    // still be creating keys. They have to share one result.
    QCoro::Task<std::shared_ptr<link::DeviceIdentity>> first = store->obtain();
    QCoro::Task<std::shared_ptr<link::DeviceIdentity>> second = store->obtain();
    const auto a = runTask(std::move(first));
    const auto b = runTask(std::move(second));
    EXPECT_EQ(a, b);
    // Confirms that the stored row holds the keys handed out, and not a second pair written over
    // them.
    EXPECT_EQ(runTask(newStore()->obtain())->signingKeyPair.publicKey, a->signingKeyPair.publicKey);
}

TEST_F(DeviceIdentityStoreTest, RenameAndDestroy) {
    {
        // Renamed before anything was obtained: only the name is written.
        auto store = newStore();
        runTask(store->rename("Desk"));
        EXPECT_EQ(row(), "<absent>");
        // The name was stored without any keys, and the first obtain() has to take it instead of
        // drawing a random one.
        EXPECT_EQ(runTask(store->obtain())->displayName, "Desk");
    }
    auto store = newStore();
    const auto identity = runTask(store->obtain());
    runTask(store->rename("Laptop"));
    const auto renamed = runTask(store->obtain());
    EXPECT_EQ(renamed->displayName, "Laptop");
    EXPECT_EQ(renamed->signingKeyPair.publicKey, identity->signingKeyPair.publicKey);

    runTask(store->destroy());
    EXPECT_EQ(row(), "");
    // The same store is asked again, so destroy() must also have dropped the remembered identity.
    // The display name is a separate setting and stays.
    const auto fresh = runTask(store->obtain());
    EXPECT_NE(fresh->signingKeyPair.publicKey, identity->signingKeyPair.publicKey);
    EXPECT_EQ(fresh->displayName, "Laptop");
}

TEST(DeviceSignatureTest, HashesTheMachineIdentifierUnderItsOwnLabel) {
    crypto::DefaultCryptoBackend backend;
    TempDir folder;
    std::ofstream(folder / "id") << "abc\n";
    const std::string signature = DeviceSignature(backend, folder / "id").compute();
    // 32 bytes in padded Base64 make 11 groups of 4 characters, 44 in all.
    EXPECT_EQ(signature.size(), 44u);
    EXPECT_EQ(signature, DeviceSignature::of(backend, "abc"));
    EXPECT_NE(signature, DeviceSignature::of(backend, "abd"));
    EXPECT_EQ(signature.find_first_of("+/"), std::string::npos);
    // The first 32 bytes of BLAKE2b-512 over the label, ":" and the identifier.
    const std::string input = "ostrel-device-signature-v1:abc";
    // The full 64 bytes are computed and then cut. Asking for 32 directly would give another
    // value, because BLAKE2b mixes the output length into the hash.
    const Bytes digest = backend.blake2b(ByteView(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()), 64);
    std::string expected = link::toBase64(ByteView(digest).first(32));
    std::ranges::replace(expected, '+', '-');
    std::ranges::replace(expected, '/', '_');
    EXPECT_EQ(signature, expected);

    // A missing or empty file gives an empty signature, not an exception and not the hash of an
    // empty identifier.
    EXPECT_EQ(DeviceSignature(backend, folder / "missing").compute(), "");
    std::ofstream(folder / "empty") << "";
    EXPECT_EQ(DeviceSignature(backend, folder / "empty").compute(), "");
}

TEST(DeviceNameTest, TwoWordsFromTheLists) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string name = DeviceName::random();
        const auto space = name.find(' ');
        ASSERT_NE(space, std::string::npos);
        // A second space would mean a third word, or a list entry that itself contains a space.
        EXPECT_EQ(name.find(' ', space + 1), std::string::npos);
        seen.insert(name);
    }
    // If the 576 names are equally likely, 200 draws give about 169 different ones on average, so
    // a limit of 100 leaves wide room for chance.
    EXPECT_GT(seen.size(), 100u);  // 576 names: 200 draws repeat only a few
}

}  // namespace
}  // namespace ostrel::test
