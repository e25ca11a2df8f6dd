#include "application/data/sync/device_sync_service.h"

#include <stdexcept>

#include "application/data/sync/diff_codec.h"
#include "crypto/common/wipe.h"

namespace ostrel {

QCoro::Task<void> DeviceSyncService::sendFullVault(link::DeviceLink& link) {
    std::vector<VaultSnapshot> parts = DeviceSync::batches(m_sync.exportAll(), m_batchBytes);
    for (VaultSnapshot& part : parts) {
        // The first batch carries the device secret: its bytes go to the link, which wipes
        // them once sealed, and the snapshot's own copy is destroyed before waiting.
        // The batch with the device secret goes as it is, so no compressor's buffers ever
        // hold it; the rows that follow go packed.
        Bytes body = part.secret ? part.toBytes() : diff_codec::pack(part.toBytes(), diff_codec::Packing::rows);
        if (part.secret) part.secret->destroy();
        QCoro::Task<void> sent = link.send(std::move(body));
        co_await std::move(sent);
    }
}

QCoro::Task<void> DeviceSyncService::receiveOnce(link::DeviceLink& link) {
    for (;;) {
        QCoro::Task<std::optional<Bytes>> next = link.incoming();
        std::optional<Bytes> bytes = co_await std::move(next);
        if (!bytes) throw std::runtime_error("the link ended before the vault arrived");
        const VaultSnapshot part = VaultSnapshot::fromBytes(diff_codec::unpack(*bytes));
        crypto::wipe(*bytes);
        m_sync.apply(part, DeviceSync::Mode::pairing);
        if (!part.more) co_return;
    }
}

}  // namespace ostrel
