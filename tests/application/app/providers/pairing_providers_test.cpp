#include "application/app/providers/pairing_providers.h"

#include "application/app/providers/providers.h"
#include "application/core/provider_container.h"
#include "application/data/database/ostrel_database.h"
#include "application/features/pairing/controller/pairing.h"
#include "tests/application/isolated_app_data.h"
#include "tests/support/qt/qt_app.h"
#include "tests/support/qt/run_task.h"

#include <gtest/gtest.h>

namespace ostrel::pairing_providers_test {

using namespace std::chrono_literals;

class PairingProvidersTest : public ::testing::Test {
public:
    void SetUp() override { test::qtApp(); }

    test::IsolatedAppData appData;
    ProviderContainer container;
};

// The join password is guessed at under the unlock screen's lock-out; while its rows
// cannot be read, the pairing must refuse the guess rather than let it through uncounted.
TEST_F(PairingProvidersTest, TheJoinLockOutRefusesWhileTheDatabaseCannotBeRead) {
    container.overrideWith(ostrelDatabaseProvider, [](ProviderRef&) -> QCoro::Task<std::shared_ptr<OstrelDatabase>> {
        throw std::runtime_error("the disk is gone");
        co_return std::shared_ptr<OstrelDatabase>();
    });
    EXPECT_THROW(test::runTask(container.future(ostrelDatabaseProvider)), std::runtime_error);
    EXPECT_GT(container.read(pairingProvider)->joinLockoutRemaining(), 0ms);
}

TEST_F(PairingProvidersTest, TheJoinLockOutIsFreeOnceTheDatabaseIsOpen) {
    ASSERT_TRUE(test::runTask(container.future(ostrelDatabaseProvider)));
    EXPECT_EQ(container.read(pairingProvider)->joinLockoutRemaining(), 0ms);
}

}  // namespace ostrel::pairing_providers_test
