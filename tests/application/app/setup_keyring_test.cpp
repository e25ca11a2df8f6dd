// First-run setup through the program's own wiring on a desktop whose Secret Service runs
// but cannot store: a real GNOME Keyring, locked.

#include "application/app/screens/shell_setup_services.h"
#include "application/features/setup/controller/setup.h"
#include "crypto/hardware/data_protection.h"
#include "tests/application/app/app_fixture.h"
#include "tests/support/secret_service_session.h"

#include <filesystem>

namespace ostrel::test {
namespace {

class SetupKeyringTest : public AppFixture {};

// The vault is created all the same, its device key kept in the private file as where no
// keyring runs, and the wizard tells the user so.
TEST_F(SetupKeyringTest, AKeyringThatCannotStoreLeavesTheKeyInAPrivateFileAndSetupSaysSo) {
    SecretServiceSession desktop(appData.dataHome());
    if (!desktop.unavailable().empty()) GTEST_SKIP() << desktop.unavailable();
    // Made once with its password, then started with another: the keyring stays locked.
    ASSERT_EQ(desktop.startKeyring(), "");
    desktop.stopKeyring();
    ASSERT_EQ(desktop.startKeyring("not the keyring's password"), "");
    ASSERT_EQ(desktop.watchPrompts(), "");

    ostrel::Setup setup(std::make_shared<ShellSetupServices>(container));
    setup.chooseCreate();
    runTask(setup.setMasterPassword(QStringLiteral("correct horse battery staple"), QStringLiteral("Study PC")),
            std::chrono::seconds(60));
    EXPECT_EQ(setup.state().error, SetupTexts::kDeviceKeyInFile);
    EXPECT_NE(setup.state().step, SetupStep::masterPassword);
    EXPECT_TRUE(std::filesystem::exists(appData.dataHome() / "Ostrel" / "keystore" /
                                        crypto::DataProtection::kProtectorFile));

    // The vault opens with its password: the device secret reads back from the file's key.
    auto repository = runTask(container.future(vaultRepositoryProvider));
    auto outcome = runTask(repository->unlock(crypto::PasswordSecret{"correct horse battery staple"}),
                           std::chrono::seconds(30));
    ASSERT_TRUE(std::holds_alternative<crypto::UnlockSuccess>(outcome));
    std::get<crypto::UnlockSuccess>(outcome).session.destroy();

    // The keyring's unlock prompt came up once in all, not for every key the vault keeps.
    EXPECT_EQ(desktop.prompts(), 1);
}

// A keyring locked at every start: the device key was kept in the private file, and at
// each use of it the program offers to move it into the keyring, which asks the user to
// unlock it. That prompt comes up once per start, not at every key the unlock reads.
TEST_F(SetupKeyringTest, ALockedKeyringIsAskedOncePerStart) {
    SecretServiceSession desktop(appData.dataHome());
    if (!desktop.unavailable().empty()) GTEST_SKIP() << desktop.unavailable();
    ASSERT_EQ(desktop.startKeyring(), "");
    desktop.stopKeyring();
    ASSERT_EQ(desktop.startKeyring("not the keyring's password"), "");
    createVault();
    // The next start, with the keyring locked again (another keyring process, asked afresh).
    desktop.stopKeyring();
    ASSERT_EQ(desktop.startKeyring("not the keyring's password"), "");
    ASSERT_EQ(desktop.watchPrompts(), "");

    auto repository = runTask(container.future(vaultRepositoryProvider));
    for (int attempt = 0; attempt < 3; ++attempt) {
        auto outcome = runTask(repository->unlock(crypto::PasswordSecret{"correct horse battery staple"}),
                               std::chrono::seconds(30));
        ASSERT_TRUE(std::holds_alternative<crypto::UnlockSuccess>(outcome)) << attempt;
        std::get<crypto::UnlockSuccess>(outcome).session.destroy();
    }
    EXPECT_EQ(desktop.prompts(), 1);
}

}  // namespace
}  // namespace ostrel::test
