#include "application/app/providers/sharing_providers.h"

#include <gtest/gtest.h>

#include "application/app/providers/providers.h"
#include "application/core/provider_container.h"
#include "application/features/sharing/controller/sharing.h"
#include "tests/application/isolated_app_data.h"
#include "tests/support/qt/qt_app.h"

namespace ostrel {
namespace {

// The presence the auto-lock guard starts is the holder the sharing screens watch, so an
// incoming share reaches the sheets.
TEST(SharingProviders, ThePresenceIsTheSharingHolder) {
    test::qtApp();
    test::IsolatedAppData appData;
    ProviderContainer container;
    const std::shared_ptr<SharingController> holder = container.read(sharingControllerProvider);
    const std::shared_ptr<Sharing> presence = container.read(sharingProvider);
    EXPECT_EQ(presence.get(), static_cast<Sharing*>(holder.get()));
    EXPECT_EQ(holder->state().stage, SharingStage::idle);
}

}  // namespace
}  // namespace ostrel
