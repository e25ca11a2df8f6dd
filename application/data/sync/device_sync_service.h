#pragma once

#include <cstddef>

#include <qcoro/qcorotask.h>

#include "application/data/sync/device_sync.h"
#include "link/pairing/device_link.h"

namespace ostrel {

// Copies the whole vault, with this device's hardware secret, to a newly added device over
// the pairing link, and receives such a copy. The copy travels in batches that each stay
// well below the link's message limit, so a vault of any size arrives.
class DeviceSyncService {
public:
    static constexpr std::size_t kBatchBytes = 4 * 1024 * 1024;

    explicit DeviceSyncService(DeviceSync& sync, std::size_t batchBytes = kBatchBytes)
        : m_sync(sync), m_batchBytes(batchBytes) {}

    DeviceSync& deviceSync() { return m_sync; }

    // Completes when every batch has been handed to the link; the link's errors propagate.
    QCoro::Task<void> sendFullVault(link::DeviceLink& link);
    // Applies the batches of one copy as they arrive (the secret and the header with the
    // first) and completes after the last. std::runtime_error when the link ends first;
    // a batch that cannot be read or applied fails with its error.
    QCoro::Task<void> receiveOnce(link::DeviceLink& link);

private:
    DeviceSync& m_sync;
    std::size_t m_batchBytes;
};

}  // namespace ostrel
