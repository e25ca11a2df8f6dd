/*
 * Proves the master password, then runs the erase steps one after another and collects the names
 * of those that failed. Nothing is erased before the check has passed, and the session the check
 * opened is destroyed before its result is acted on. The application is sent to setup last,
 * whether or not something was left behind.
 */
#include "application/features/settings/controller/factory_reset.h"

#include <algorithm>
#include <type_traits>
#include <utility>

namespace ostrel {

QCoro::Task<FactoryResetReply> runFactoryReset(FactoryResetServices services, std::string password) {
    // Without a lock-out function the wait is 0. A positive wait returns before the password is
    // tried.
    const std::int64_t wait = services.lockoutRemaining ? services.lockoutRemaining() : 0;
    if (wait > 0) co_return FactoryResetReply{FactoryResetOutcome::lockedOut, wait};
    QCoro::Task<crypto::UnlockOutcome> checking = services.unlock(std::move(password));
    crypto::UnlockOutcome outcome = co_await std::move(checking);

    bool master = false;
    bool failed = false;
    std::visit(
        [&](auto& result) {
            using T = std::decay_t<decltype(result)>;
            // Read while the session still exists; it is destroyed a few lines below.
            if constexpr (std::is_same_v<T, crypto::UnlockSuccess>) master = result.session.payload().isMaster;
            if constexpr (std::is_same_v<T, crypto::UnlockFailure>) failed = true;
            // Whatever session the check opened is closed at once; no decoy or duress
            // action follows from a code typed here.
            if constexpr (requires { result.session; }) result.session.destroy();
        },
        outcome);
    // Only an UnlockFailure counts against the lock-out. An UnlockSuccess that is not the master's
    // is refused without being counted.
    if (failed && services.recordFailure) services.recordFailure();
    if (!master) co_return FactoryResetReply{FactoryResetOutcome::refused, 0};
    if (services.recordSuccess) services.recordSuccess();

    std::vector<std::string> left;
    // Lists a name once: if the wipe fails and forgetCachedIdentity throws as well, both leave
    // kWhatVaultData, but the reply holds it a single time.
    auto leave = [&left](const char* what) {
        if (std::find(left.begin(), left.end(), what) == left.end()) left.emplace_back(what);
    };
    // Runs one erase step; a step that throws or answers false leaves `what` behind.
    auto erase = [&leave](const std::function<bool()>& step, const char* what) {
        bool erased = true;
        try {
            // A step that was not supplied counts as erased.
            erased = !step || step();
        } catch (...) {
            erased = false;
        }
        if (!erased) leave(what);
    };
    bool wiped = true;
    try {
        QCoro::Task<bool> wiping = services.destroyVaultData();
        wiped = co_await std::move(wiping);
    } catch (...) {
        wiped = false;
    }
    if (!wiped) leave(kWhatVaultData);
    erase(services.deleteBackgroundPhotos, kWhatPhotos);
    erase(services.deleteMediaFolder, kWhatMedia);
    erase(services.deleteKeystore, kWhatKeystore);
    try {
        if (services.forgetCachedIdentity) services.forgetCachedIdentity();
    } catch (...) {
        leave(kWhatVaultData);
    }
    services.closeSession();
    erase(services.deleteDatabase, kWhatDatabase);
    services.invalidateVaultExists();
    services.needsSetup();
    // Worked out before `left` is moved into the reply.
    const FactoryResetOutcome done = left.empty() ? FactoryResetOutcome::reset : FactoryResetOutcome::incomplete;
    co_return FactoryResetReply{done, 0, std::move(left)};
}

}  // namespace ostrel
