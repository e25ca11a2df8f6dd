#include "application/features/settings/controller/factory_reset.h"

#include <type_traits>

namespace ostrel {

QCoro::Task<FactoryResetReply> runFactoryReset(FactoryResetServices services, std::string password) {
    const std::int64_t wait = services.lockoutRemaining ? services.lockoutRemaining() : 0;
    if (wait > 0) co_return FactoryResetReply{FactoryResetOutcome::lockedOut, wait};
    QCoro::Task<crypto::UnlockOutcome> checking = services.unlock(std::move(password));
    crypto::UnlockOutcome outcome = co_await std::move(checking);

    bool master = false;
    bool failed = false;
    std::visit(
        [&](auto& result) {
            using T = std::decay_t<decltype(result)>;
            if constexpr (std::is_same_v<T, crypto::UnlockSuccess>) master = result.session.payload().isMaster;
            if constexpr (std::is_same_v<T, crypto::UnlockFailure>) failed = true;
            // Whatever session the check opened is closed at once; no decoy or duress
            // action follows from a code typed here.
            if constexpr (requires { result.session; }) result.session.destroy();
        },
        outcome);
    if (failed && services.recordFailure) services.recordFailure();
    if (!master) co_return FactoryResetReply{FactoryResetOutcome::refused, 0};
    if (services.recordSuccess) services.recordSuccess();

    bool complete = true;
    try {
        QCoro::Task<bool> wiping = services.destroyVaultData();
        complete = co_await std::move(wiping);
    } catch (...) {
        complete = false;
    }
    for (const std::function<bool()>& step : {services.deleteBackgroundPhotos, services.deleteMediaFolder}) {
        try {
            if (step && !step()) complete = false;
        } catch (...) {
            complete = false;
        }
    }
    try {
        if (services.forgetCachedIdentity) services.forgetCachedIdentity();
    } catch (...) {
        complete = false;
    }
    services.closeSession();
    try {
        if (services.deleteDatabase && !services.deleteDatabase()) complete = false;
    } catch (...) {
        complete = false;
    }
    services.invalidateVaultExists();
    services.needsSetup();
    co_return FactoryResetReply{complete ? FactoryResetOutcome::reset : FactoryResetOutcome::incomplete, 0};
}

}  // namespace ostrel
