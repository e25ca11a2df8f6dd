/*
 * Takes a device off the account in one coroutine: first the gates (open session, confirmation,
 * removal password if one is set), then four account steps in a fixed order. A gate that says no
 * returns false before anything has changed. A step that throws skips the ones after it, and those
 * already done are not undone.
 */
#include "application/features/devices/controller/device_removal.h"

namespace ostrel {

QCoro::Task<bool> DeviceRemoval::remove(link::Peer peer, std::optional<QString> which) {
    // The flow runs on its own copy, so it does not depend on this object across the waits.
    Steps steps = m_steps;
    if (!steps.hasSession || !steps.hasSession()) co_return false;
    const QString name = quoted(peer.name);
    QCoro::Task<bool> confirming =
        steps.confirm(QStringLiteral("Remove ") + name + "?", which ? kConfirmText + "\n\n" + *which : kConfirmText);
    if (!co_await std::move(confirming)) co_return false;

    QCoro::Task<bool> asking = steps.hasRemovalPassword();
    if (co_await std::move(asking)) {
        QCoro::Task<std::optional<QString>> prompting =
            steps.askPassword(QStringLiteral("Enter the removal password to remove ") + name + ".");
        const std::optional<QString> typed = co_await std::move(prompting);
        // Cancelling ends the flow without a message, a wrong password with one; neither prompts
        // again.
        if (!typed) co_return false;
        QCoro::Task<bool> verifying = steps.verifyPassword(crypto::PasswordSecret(typed->toStdString()));
        if (!co_await std::move(verifying)) {
            steps.snack(kIncorrectPassword);
            co_return false;
        }
    }

    steps.setRemoving(true);
    bool removed = false;
    try {
        QCoro::Task<void> removing = steps.removeFromAccount(peer);
        co_await std::move(removing);
        QCoro::Task<void> notifying = steps.notifyRemoved(peer.publicKey);
        co_await std::move(notifying);
        QCoro::Task<void> forgetting = steps.forgetPeer(peer.publicKey);
        co_await std::move(forgetting);
        QCoro::Task<void> restarting = steps.restartSync();
        co_await std::move(restarting);
        // Reached only when all four steps went through, so success is neither shown nor returned
        // after a failure.
        removed = true;
    } catch (const std::exception& error) {
        steps.snack(kFailedPrefix + QString::fromStdString(error.what()));
    }
    if (removed) steps.snack(kRemovedPrefix + name);
    steps.setRemoving(false);
    co_return removed;
}

}  // namespace ostrel
