#pragma once

#include <memory>

#include "application/services/auto_sync.h"
#include "application/services/sync_indicator.h"

namespace ostrel {

// Stands in for the sync engine's status until vault sync exists: nothing is paired and
// nothing was ever synced, so the vault screen shows no sync control. A forced run still
// goes to background sync.
class StandInSyncIndicator final : public SyncIndicator {
public:
    explicit StandInSyncIndicator(std::shared_ptr<AutoSync> sync) : m_sync(std::move(sync)) {}

    SyncStatus status() const override { return {}; }
    bool hasLinkedDevices() const override { return false; }
    void setListener(std::function<void()>) override {}
    QCoro::Task<bool> reachable() override { co_return true; }
    QCoro::Task<> syncNow() override {
        QCoro::Task<> starting = m_sync->start();
        co_await std::move(starting);
        QCoro::Task<> waking = m_sync->wake();
        co_await std::move(waking);
    }

private:
    std::shared_ptr<AutoSync> m_sync;
};

}  // namespace ostrel
