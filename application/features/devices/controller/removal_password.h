#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QObject>

#include "crypto/vault/unlock_secret.h"
#ifndef Q_MOC_RUN
#include <QCoro/QCoroTask>
#endif

namespace ostrel {

class AutoSync;
class MembershipService;

// Sets, changes or clears the account's removal password, which guards removing a device
// from the account. It lives in the shared membership record, so the other devices learn
// it with the next sync, which is started at once.
class RemovalPassword final : public QObject {
    Q_OBJECT
public:
    struct Inputs {
        std::function<QCoro::Task<std::shared_ptr<MembershipService>>()> membership;
        // Has watchers of "is a removal password set" read it again.
        std::function<void()> invalidateFlag;
        std::shared_ptr<AutoSync> autoSync;
    };

    explicit RemovalPassword(Inputs inputs, QObject* parent = nullptr);

    // RemovalPasswordMismatch when one is set and `oldPassword` does not verify; an empty
    // new password clears it.
    QCoro::Task<void> set(crypto::PasswordSecret newPassword,
                          std::optional<crypto::PasswordSecret> oldPassword = std::nullopt);
    // The same with plain texts, which are zeroed.
    QCoro::Task<void> set(std::string newPassword, std::optional<std::string> oldPassword = std::nullopt);

private:
    Inputs m_in;
};

}  // namespace ostrel
