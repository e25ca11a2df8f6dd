#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "crypto/hardware/data_protection.h"
#include "crypto/hardware/platform_hardware_secret.h"
#include "crypto/hardware/secret_service_item.h"
#include "crypto/primitives/default_crypto_backend.h"
#include "tests/support/secret_service_session.h"
#include "tests/support/temp_dir.h"

namespace ostrel::crypto {
namespace {

namespace fs = std::filesystem;

Bytes copyOf(const SecureBytes& s) { return Bytes(s.bytes().begin(), s.bytes().end()); }

Bytes fileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// A private desktop session with a real GNOME Keyring on demand (see SecretServiceSession).
class SecretServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!session.unavailable().empty()) GTEST_SKIP() << session.unavailable();
    }

    std::string startKeyring(const char* password = test::SecretServiceSession::kKeyringPassword) {
        return session.startKeyring(password);
    }
    void stopKeyring() { session.stopKeyring(); }
    std::string searchWithSecretTool() { return session.search(); }

    fs::path protectorFile() const {
        return dataHome / "Ostrel" / "keystore" / DataProtection::kProtectorFile;
    }

    test::SecretServiceSession session;
    const fs::path dataHome = session.dataHome();
    DefaultCryptoBackend backend;
};

TEST_F(SecretServiceTest, TheProtectorKeyLivesInTheKeyringAndSurvivesARestart) {
    if (const std::string why = startKeyring(); !why.empty()) GTEST_SKIP() << why;
    Bytes secret;
    {
        PlatformHardwareSecret platform(backend, dataHome);
        secret = copyOf(platform.create());
    }
    // Nothing in the data folder opens the entry: the key is in the keyring only.
    EXPECT_FALSE(fs::exists(protectorFile()));
    const std::string found = searchWithSecretTool();
    EXPECT_NE(found.find("attribute.entry = ostrel.keystore.protector.v1"), std::string::npos) << found;

    // The program and the keyring start again: the same device secret reads back.
    stopKeyring();
    ASSERT_EQ(startKeyring(), "");
    EXPECT_EQ(copyOf(PlatformHardwareSecret(backend, dataHome).obtain()), secret);

    // A copy of the data folder elsewhere opens nothing without this user's keyring.
    stopKeyring();
    session.useBus(false);
    EXPECT_THROW(PlatformHardwareSecret(backend, dataHome).obtain(), HardwareSecretMissing);
}

TEST_F(SecretServiceTest, AKeyKeptInTheFileMovesIntoTheKeyringOnce) {
    // Made while no service ran: the protector key is a file.
    session.useBus(false);
    Bytes secret;
    {
        PlatformHardwareSecret platform(backend, dataHome);
        secret = copyOf(platform.create());
    }
    ASSERT_TRUE(fs::exists(protectorFile()));
    const Bytes protector = fileBytes(protectorFile());

    // The next start with a service moves it there and removes the file.
    session.useBus(true);
    if (const std::string why = startKeyring(); !why.empty()) GTEST_SKIP() << why;
    EXPECT_EQ(copyOf(PlatformHardwareSecret(backend, dataHome).obtain()), secret);
    EXPECT_FALSE(fs::exists(protectorFile()));
    {
        std::unique_ptr<SecretServiceItem> item =
            SecretServiceItem::connect(std::string(DataProtection::kProtectorEntry), "label");
        ASSERT_TRUE(item);
        EXPECT_EQ(copyOf(*item->read()), protector);
    }

    // Later starts read it from the keyring, also after the keyring restarted.
    stopKeyring();
    ASSERT_EQ(startKeyring(), "");
    EXPECT_EQ(copyOf(PlatformHardwareSecret(backend, dataHome).obtain()), secret);
    EXPECT_FALSE(fs::exists(protectorFile()));
}

// A keyring that runs but cannot store (locked: its password did not unlock it) is treated
// as no keyring at all: the key goes to the private file, and the store says so.
TEST_F(SecretServiceTest, AKeyringThatCannotStoreFallsBackToThePrivateFileAndSaysSo) {
    if (const std::string why = startKeyring(); !why.empty()) GTEST_SKIP() << why;
    PlatformHardwareSecret(backend, dataHome).create();
    stopKeyring();
    ASSERT_EQ(startKeyring("wrong password"), "");
    Bytes replaced;
    {
        PlatformHardwareSecret platform(backend, dataHome);
        // What the keyring holds cannot be read while it is locked.
        EXPECT_THROW(platform.obtain(), HardwareSecretMissing);
        EXPECT_FALSE(platform.keptInPrivateFile());
        const SecureBytes fresh = SecureBytes::copyOf(Bytes(32, 4));
        ASSERT_NO_THROW(platform.import(fresh));
        EXPECT_TRUE(platform.keptInPrivateFile());
        replaced = copyOf(fresh);
    }
    ASSERT_TRUE(fs::exists(protectorFile()));
    struct stat st {};
    ASSERT_EQ(::stat(protectorFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(copyOf(PlatformHardwareSecret(backend, dataHome).obtain()), replaced);

    // Unlocked again, the keyring serves its older key; what the file's key protects still
    // opens, and the file stays, since it does not hold the keyring's key.
    stopKeyring();
    ASSERT_EQ(startKeyring(), "");
    EXPECT_EQ(copyOf(PlatformHardwareSecret(backend, dataHome).obtain()), replaced);
    EXPECT_TRUE(fs::exists(protectorFile()));
}

// Forgetting the protector key takes its item out of the keyring and its file off the disk.
TEST_F(SecretServiceTest, ForgettingTheProtectorKeyLeavesNothingInTheKeyring) {
    if (const std::string why = startKeyring(); !why.empty()) GTEST_SKIP() << why;
    PlatformHardwareSecret(backend, dataHome).create();
    ASSERT_NE(searchWithSecretTool().find("ostrel.keystore.protector.v1"), std::string::npos);
    DataProtection(backend, KeystoreFolder(dataHome)).forgetProtectorKey();
    EXPECT_EQ(searchWithSecretTool().find("ostrel.keystore.protector.v1"), std::string::npos);
    EXPECT_FALSE(fs::exists(protectorFile()));
    EXPECT_THROW(PlatformHardwareSecret(backend, dataHome).obtain(), HardwareSecretMissing);
}

TEST_F(SecretServiceTest, WithoutAServiceTheKeyIsAPrivateFile) {
    // A bus runs, but nothing serves the Secret Service on it; and no bus at all.
    for (const bool withBus : {true, false}) {
        if (!withBus) session.useBus(false);
        EXPECT_EQ(SecretServiceItem::connect("x", "x"), nullptr);
        const test::TempDir data;
        Bytes secret;
        {
            PlatformHardwareSecret platform(backend, data.path());
            secret = copyOf(platform.create());
        }
        const fs::path file = data.path() / "Ostrel" / "keystore" / DataProtection::kProtectorFile;
        ASSERT_TRUE(fs::exists(file)) << withBus;
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(copyOf(PlatformHardwareSecret(backend, data.path()).obtain()), secret);
    }
}

}  // namespace
}  // namespace ostrel::crypto
