/*
 * Checks two links the container makes for the secret screens: the clipboard guard reacts to the
 * program's lock, and the screens' services lead to the same media attacher as the provider. Each
 * test uses its own container and data folder.
 */
#include "application/app/providers/secret_providers.h"

#include "application/app/providers/media_attacher_provider.h"
#include "application/core/provider_container.h"
#include "application/features/media/media_attacher.h"
#include "application/features/secret/controller/clipboard_guard.h"
#include "application/features/secret/view/secret_editor.h"
#include "application/router/lock.h"
#include "tests/application/isolated_app_data.h"
#include "tests/support/qt/qt_app.h"
#include "tests/support/qt/run_task.h"

#include <QClipboard>
#include <QGuiApplication>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

TEST(SecretProviders, TheProgramsClipboardGuardClearsACopiedValueWhenTheVaultLocks) {
    test::qtApp();
    test::IsolatedAppData appData;
    ProviderContainer container;
    std::shared_ptr<Lock> lock = container.read(lockProvider);
    lock->unlocked();
    std::shared_ptr<ClipboardGuard> guard = container.read(clipboardGuardProvider);
    guard->copy(QStringLiteral("hunter2"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("hunter2"));
    // The test never tells the guard about the lock, and no event loop runs before the next check,
    // so the clipboard must be emptied before this call returns.
    lock->lock(false, std::nullopt);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString());

    EXPECT_NE(secretScreenServices(container).backend, nullptr);
}

TEST(SecretProviders, TheSecretScreensReachTheProgramsMediaAttacher) {
    test::qtApp();
    test::IsolatedAppData appData;
    ProviderContainer container;
    const SecretScreenServices services = secretScreenServices(container);
    ASSERT_TRUE(services.mediaAttacher);
    const std::shared_ptr<MediaAttacher> program = test::runTask(container.future(mediaAttacherProvider));
    ASSERT_NE(program, nullptr);
    // Pointer equality matters: an attacher built separately for the screens would also be
    // non-null.
    EXPECT_EQ(test::runTask(services.mediaAttacher()), program);
}

}  // namespace
}  // namespace ostrel
