#include "application/features/access/controller/access_controller.h"
#include "tests/application/features/profiles/fake_profiles.h"
#include "tests/support/qt/qt_app.h"
#include "tests/support/qt/run_task.h"
#include "tests/support/qt/widget_driver.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace ostrel {
namespace {

using test::WidgetDriver;

// Services whose session and repository each test sets; the repository is counted.
struct Fakes {
    std::shared_ptr<const crypto::VaultSession> session;
    bool repositoryFails = false;
    int repositoryAsked = 0;

    AccessController::Services services() {
        AccessController::Services services;
        services.session = [this] { return session; };
        services.repository = [this]() -> QCoro::Task<std::shared_ptr<VaultRepository>> {
            ++repositoryAsked;
            if (repositoryFails) throw std::runtime_error("the vault database is not open");
            co_return std::shared_ptr<VaultRepository>();
        };
        return services;
    }
};

TypedCode code(const std::string& text) { return std::make_shared<const crypto::PasswordSecret>(text); }

// Without an open session (the vault locked while the screen was up) the list is empty,
// nothing is read, and adding or removing does nothing and says so.
TEST(AccessController, WithoutASessionNothingIsReadOrChanged) {
    test::qtApp();
    Fakes fakes;
    AccessController controller(fakes.services());
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return !controller.state().isLoading(); }));
    ASSERT_TRUE(controller.state().hasValue());
    EXPECT_TRUE(controller.state().value->empty());

    const InputForm form = inputFormOf("password");
    const AddResult added = test::runTask(controller.add({}, true, false, std::nullopt, form, code("secret")));
    EXPECT_EQ(added.status, AddResult::Status::noSession);
    EXPECT_EQ(test::runTask(controller.remove({}, false, form, code("secret"))), std::nullopt);
    EXPECT_EQ(fakes.repositoryAsked, 0);
}

// A list that cannot be read is the state's error, for the screen to show; an add or a
// remove that cannot reach the repository fails to its caller (the screen's busy guard).
TEST(AccessController, ARepositoryThatFailsIsTheStatesErrorAndTheCallersFailure) {
    test::qtApp();
    Fakes fakes;
    fakes.session = test::sessionOf(true);
    fakes.repositoryFails = true;
    AccessController controller(fakes.services());
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return !controller.state().isLoading(); }));
    EXPECT_TRUE(controller.state().hasError());
    const InputForm form = inputFormOf("pin");
    EXPECT_THROW(test::runTask(controller.add({}, true, false, std::nullopt, form, code("1234"))), std::runtime_error);
    EXPECT_THROW(test::runTask(controller.remove({}, false, form, code("1234"))), std::runtime_error);
    EXPECT_EQ(fakes.repositoryAsked, 3);
}

}  // namespace
}  // namespace ostrel
