#include "tests/application/app/settings/settings_fixture.h"

#include "application/app/providers/preferences_providers.h"
#include "application/data/database/ostrel_database.h"
#include "application/data/database/vault_dao.h"
#include "application/features/settings/controller/factory_reset.h"
#include "application/data/sync/device_identity_store.h"
#include "crypto/hardware/biometric_unlock_key.h"
#include "crypto/hardware/data_protection.h"
#include "crypto/hardware/hardware_secret_source.h"
#include "tests/support/secret_service_session.h"

#include <filesystem>
#include <fstream>

namespace ostrel::test {
namespace {

// A biometric key whose deletion fails.
class FailingBiometricKey final : public crypto::BiometricUnlockKey {
public:
    void store(const crypto::SecureBytes&) override {}
    std::optional<crypto::SecureBytes> unlock() override { return std::nullopt; }
    void forget() override { throw std::runtime_error("the key store refused"); }
    crypto::BiometricAvailability availability() override { return crypto::BiometricAvailability::available; }
};

class FactoryResetTest : public SettingsFixture {
protected:
    void SetUp() override {
        SettingsFixture::SetUp();
        support = applicationSupportDirectory();
        media = support / "ostrel" / "media";
    }

    // A vault with a profile, a device identity, a media file and a background photo,
    // unlocked as the master.
    void fill() {
        createVault(kMaster);
        auto repository = runTask(container.future(vaultRepositoryProvider));
        {
            auto outcome = runTask(repository->unlock(crypto::PasswordSecret{kMaster}));
            auto& master = std::get<crypto::UnlockSuccess>(outcome).session;
            kid = runTask(repository->profileAccess().createProfile(master, "Kid", "star", "", crypto::PasswordSecret(kKidPassword)));
            crypto::VaultSession kidSession = std::get<crypto::UnlockSuccess>(
                runTask(repository->unlock(crypto::PasswordSecret{kKidPassword}))).session;
            runTask(repository->duressCodes().addDecoyCredential(kidSession, {}, "pin", "Kid · decoy PIN",
                                                                 crypto::PasswordSecret{"5555"}));
            runTask(repository->duressCodes().addDeleteAllCredential("pin", "Master · delete-all PIN",
                                                                     crypto::PasswordSecret{"6666"}, master));
            repository->reads().closeSession(kidSession);
            repository->reads().closeSession(master);
        }
        identity = runTask(container.future(deviceIdentityProvider));
        std::filesystem::create_directories(media);
        std::ofstream(media / "0123abcd.bin") << "sealed bytes";
        std::ofstream(support / "theme_bg_1765756800000.img") << "photo bytes";
        std::ofstream(support / "keep-me.txt") << "not ours";
        unlock(kMaster);
    }

    FactoryResetReply reset(const std::string& password) {
        return runTask(runFactoryReset(factoryResetServices(container), password), std::chrono::seconds(30));
    }

    // A table of our own in the vault file, which no wipe of the vault's tables touches:
    // it is gone only with the file.
    void markDatabaseFile() {
        SQLite::Database(OstrelDatabase::pathIn(support).string(), SQLite::OPEN_READWRITE)
            .exec("CREATE TABLE left_behind (x)");
    }
    bool databaseFileMarked() {
        const std::filesystem::path file = OstrelDatabase::pathIn(support);
        if (!std::filesystem::exists(file)) return false;
        return SQLite::Database(file.string(), SQLite::OPEN_READONLY).tableExists("left_behind");
    }

    bool vaultExists() {
        container.invalidate(vaultExistsProvider);
        return *runTask(container.future(vaultExistsProvider));
    }

    std::filesystem::path support;
    std::filesystem::path media;
    std::shared_ptr<link::DeviceIdentity> identity;
};

// A profile's password, a decoy code, the master's delete-all code and a wrong password
// all leave everything as it was.
TEST_F(FactoryResetTest, OnlyTheMasterPasswordResets) {
    fill();
    for (const char* refused : {kKidPassword, "5555", "6666"}) {
        EXPECT_EQ(reset(refused).outcome, FactoryResetOutcome::refused) << refused;
    }
    EXPECT_TRUE(vaultExists());
    EXPECT_TRUE(container.read(sessionProvider)->isOpen());
    EXPECT_TRUE(std::filesystem::exists(media / "0123abcd.bin"));
    EXPECT_TRUE(std::filesystem::exists(support / "theme_bg_1765756800000.img"));
    auto repository = runTask(container.future(vaultRepositoryProvider));
    EXPECT_TRUE(std::holds_alternative<crypto::UnlockSuccess>(runTask(repository->unlock(crypto::PasswordSecret{kMaster}))));

    // Wrong passwords count against the unlock screen's lock-out, which then refuses
    // without trying.
    EXPECT_EQ(reset("wrong one").outcome, FactoryResetOutcome::refused);
    EXPECT_EQ(reset("wrong two").outcome, FactoryResetOutcome::refused);
    EXPECT_EQ(reset("wrong three").outcome, FactoryResetOutcome::refused);
    const FactoryResetReply locked = reset(kMaster);
    EXPECT_EQ(locked.outcome, FactoryResetOutcome::lockedOut);
    EXPECT_GT(locked.lockedForMs, 0);
    EXPECT_TRUE(vaultExists());
}

TEST_F(FactoryResetTest, TheMasterPasswordErasesEverythingAndShowsSetup) {
    fill();
    markDatabaseFile();
    ASSERT_TRUE(databaseFileMarked());
    EXPECT_EQ(reset(kMaster).outcome, FactoryResetOutcome::reset);
    // The vault file went: whatever is there now is a new, empty database.
    EXPECT_FALSE(databaseFileMarked());
    EXPECT_FALSE(vaultExists());
    EXPECT_FALSE(container.read(sessionProvider)->isOpen());
    EXPECT_EQ(container.read(lockProvider)->state(), VaultLockState(VaultNeedsSetup{}));
    EXPECT_FALSE(std::filesystem::exists(media));
    EXPECT_FALSE(std::filesystem::exists(support / "theme_bg_1765756800000.img"));
    EXPECT_TRUE(std::filesystem::exists(support / "keep-me.txt"));
    EXPECT_THROW(container.read(hardwareSecretProvider)->obtain(), std::exception);
    auto database = runTask(container.future(ostrelDatabaseProvider));
    EXPECT_EQ(VaultDao(*database).readSetting(DeviceIdentityStore::kIdentitySetting).value_or(""), "");
    // The identity held in memory went too: the next one is new.
    EXPECT_NE(runTask(container.future(deviceIdentityProvider))->fingerprint(), identity->fingerprint());
}

// On a desktop with a real Secret Service: the key that protected the device's secrets
// goes out of the keyring, and nothing of the program's stays in its data folders.
TEST_F(FactoryResetTest, TheDeviceKeyLeavesTheKeyringAndNoFileStaysBehind) {
    SecretServiceSession desktop(appData.dataHome());
    if (!desktop.unavailable().empty()) GTEST_SKIP() << desktop.unavailable();
    ASSERT_EQ(desktop.startKeyring(), "");
    fill();
    const std::string item = "attribute.entry = " + std::string(crypto::DataProtection::kProtectorEntry);
    ASSERT_NE(desktop.search().find(item), std::string::npos) << desktop.search();

    const FactoryResetReply reply = reset(kMaster);
    EXPECT_EQ(reply.outcome, FactoryResetOutcome::reset);
    EXPECT_TRUE(reply.leftBehind.empty());
    WidgetDriver::pump(std::chrono::milliseconds(50));
    EXPECT_EQ(desktop.search().find(item), std::string::npos) << desktop.search();
    EXPECT_FALSE(std::filesystem::exists(appData.dataHome() / "Ostrel" / "keystore"));
    EXPECT_FALSE(std::filesystem::exists(OstrelDatabase::pathIn(support)));
    EXPECT_FALSE(std::filesystem::exists(media));
}

// A failing erase step is reported by what it left, and every other step still runs.
TEST_F(FactoryResetTest, AFailingStepIsReportedAndTheRestStillRun) {
    container.overrideWith(biometricUnlockKeyProvider,
                           [](ProviderRef&) { return std::make_shared<FailingBiometricKey>(); });
    fill();
    const FactoryResetReply reply = reset(kMaster);
    EXPECT_EQ(reply.outcome, FactoryResetOutcome::incomplete);
    EXPECT_EQ(reply.leftBehind, std::vector<std::string>{kWhatVaultData});
    EXPECT_FALSE(vaultExists());
    EXPECT_EQ(container.read(lockProvider)->state(), VaultLockState(VaultNeedsSetup{}));
    EXPECT_FALSE(std::filesystem::exists(media));
    EXPECT_FALSE(std::filesystem::exists(support / "theme_bg_1765756800000.img"));
    auto database = runTask(container.future(ostrelDatabaseProvider));
    EXPECT_EQ(VaultDao(*database).readSetting(DeviceIdentityStore::kIdentitySetting).value_or(""), "");
    EXPECT_NE(runTask(container.future(deviceIdentityProvider))->fingerprint(), identity->fingerprint());
}

}  // namespace
}  // namespace ostrel::test
