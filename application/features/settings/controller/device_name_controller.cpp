/*
 * Reads the device's display name from the identity store on construction and publishes it as an
 * AsyncValue, then lets callers replace it. Both paths are coroutines that write the same m_state,
 * so a read that ends late gives way to a rename that published first. Each announces its result
 * through changed().
 */
#include "application/features/settings/controller/device_name_controller.h"

#include <QPointer>

#include "application/core/async/detach.h"
#include "application/data/sync/device_identity_store.h"

namespace ostrel {

namespace {

// Strips whitespace at both ends: "\tDesk PC \n" gives "Desk PC". Text of whitespace alone gives
// an empty string, which rename() takes as nothing to do.
std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n\f\v");
    return text.substr(first, last - first + 1);
}

}  // namespace

DeviceNameController::DeviceNameController(Services services, QObject* parent)
    : QObject(parent), m_services(std::move(services)) {
    detach(this, build());
}

QCoro::Task<> DeviceNameController::build() {
    QPointer<DeviceNameController> self(this);
    // The copy lives in the coroutine frame, so the functions stay callable if the controller goes
    // away during an await.
    Services services = m_services;
    AsyncValue<const std::string> next;
    try {
        QCoro::Task<std::shared_ptr<DeviceIdentityStore>> opening = services.store();
        std::shared_ptr<DeviceIdentityStore> store = co_await std::move(opening);
        QCoro::Task<std::shared_ptr<link::DeviceIdentity>> obtaining = store->obtain();
        std::shared_ptr<link::DeviceIdentity> identity = co_await std::move(obtaining);
        next.value = std::make_shared<const std::string>(identity->displayName);
    } catch (...) {
        // A failed read is published as a state too: not loading, no value, and the error set.
        next.error = std::current_exception();
    }
    next.loading = false;
    if (!self || !m_state.isLoading()) co_return;  // a rename published first
    m_state = next;
    emit changed();
}

QCoro::Task<> DeviceNameController::rename(std::string name) {
    QPointer<DeviceNameController> self(this);
    Services services = m_services;
    const std::string clean = trimmed(name);
    if (clean.empty()) co_return;
    QCoro::Task<std::shared_ptr<DeviceIdentityStore>> opening = services.store();
    std::shared_ptr<DeviceIdentityStore> store = co_await std::move(opening);
    QCoro::Task<> storing = store->rename(clean);
    co_await std::move(storing);
    // The name is stored by now, so a controller that is gone skips only its own state; the steps
    // below still run from the copied services.
    if (self) {
        m_state = AsyncValue<const std::string>{false, std::make_shared<const std::string>(clean), nullptr};
        emit changed();
    }
    if (services.identityRenamed) services.identityRenamed();
    try {
        if (services.reconcileDirectory) {
            QCoro::Task<> reconciling = services.reconcileDirectory();
            co_await std::move(reconciling);
        }
        if (services.syncNow) {
            QCoro::Task<> syncing = services.syncNow();
            co_await std::move(syncing);
        }
    } catch (...) {
        // The name is stored; the other devices learn it on the next sync.
    }
}

}  // namespace ostrel
