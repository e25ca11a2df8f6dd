#include "application/features/devices/controller/removal_password.h"

#include "application/core/async/detach.h"
#include "application/data/sync/membership_service.h"
#include "application/services/auto_sync.h"

namespace ostrel {

RemovalPassword::RemovalPassword(Inputs inputs, QObject* parent) : QObject(parent), m_in(std::move(inputs)) {}

QCoro::Task<void> RemovalPassword::set(std::string newPassword, std::optional<std::string> oldPassword) {
    return set(takeSecret(newPassword), takeSecret(oldPassword));
}

QCoro::Task<void> RemovalPassword::set(crypto::PasswordSecret newPassword,
                                       std::optional<crypto::PasswordSecret> oldPassword) {
    QCoro::Task<std::shared_ptr<MembershipService>> getting = m_in.membership();
    std::shared_ptr<MembershipService> membership = co_await std::move(getting);
    QCoro::Task<void> setting = membership->setRemovalPassword(std::move(newPassword), std::move(oldPassword));
    co_await std::move(setting);
    if (m_in.invalidateFlag) m_in.invalidateFlag();
    if (m_in.autoSync) {
        // The other devices learn the new guard with this sync; its failures are the
        // engine's to retry.
        std::shared_ptr<AutoSync> sync = m_in.autoSync;
        auto syncing = [](std::shared_ptr<AutoSync> sync) -> QCoro::Task<void> {
            try {
                QCoro::Task<> running = sync->syncNow();
                co_await std::move(running);
            } catch (...) {
                // The engine retries on its own and its status shows the failure.
            }
        };
        detach(this, syncing(sync));
    }
}

}  // namespace ostrel
