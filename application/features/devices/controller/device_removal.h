#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QString>
#ifndef Q_MOC_RUN
#include <QCoro/QCoroTask>
#endif

#include "crypto/vault/unlock_secret.h"
#include "link/peer.h"

namespace ostrel {

// Removing a device from the account, step by step, with whatever the screen shows in
// between given as functions (a confirmation, the password prompt, a snack bar).
class DeviceRemoval {
public:
    static inline const QString kIncorrectPassword = QStringLiteral("Incorrect removal password.");
    static inline const QString kRemovedPrefix = QStringLiteral("Removed ");
    static inline const QString kFailedPrefix = QStringLiteral("Could not remove the device: ");
    static inline const QString kConfirmText = QStringLiteral(
        "This device will lose access to the account. It can no longer sync, and it will erase its copy of the vault "
        "the next time it connects. You cannot undo this.");

    struct Steps {
        std::function<bool()> hasSession;
        // Title, then text; true for "Remove".
        std::function<QCoro::Task<bool>(QString title, QString text)> confirm;
        std::function<QCoro::Task<bool>()> hasRemovalPassword;
        // The prompt's text; nothing when cancelled.
        std::function<QCoro::Task<std::optional<QString>>(QString text)> askPassword;
        std::function<QCoro::Task<bool>(crypto::PasswordSecret password)> verifyPassword;
        // Signs the revocation and drops the device from the roster (master only).
        std::function<QCoro::Task<void>(link::Peer peer)> removeFromAccount;
        // Sends the revocation over the links open to it.
        std::function<QCoro::Task<void>(Bytes signingKey)> notifyRemoved;
        std::function<QCoro::Task<void>(Bytes signingKey)> forgetPeer;
        // Stops and starts background sync, so that it runs with the new revocation.
        std::function<QCoro::Task<void>()> restartSync;
        std::function<void(bool removing)> setRemoving;
        std::function<void(QString text)> snack;
    };

    explicit DeviceRemoval(Steps steps) : m_steps(std::move(steps)) {}

    // Runs the whole flow for the peer; true when it was removed. `which` (a line that
    // tells the device apart from another of its name) closes the confirmation's text.
    QCoro::Task<bool> remove(link::Peer peer, std::optional<QString> which = std::nullopt);

    static QString quoted(const std::string& name) { return QStringLiteral("\"") + QString::fromStdString(name) + "\""; }

private:
    Steps m_steps;
};

}  // namespace ostrel
