#pragma once

#include <memory>
#include <optional>
#include <string>

#ifndef Q_MOC_RUN
#include <QCoro/QCoroTask>
#endif

#include "application/data/sync/auto_sync_service.h"
#include "application/data/sync/sync_session_maker.h"
#include "link/peer_store.h"
#include "link/rendezvous/rendezvous.h"

namespace ostrel {

class DeviceSync;
class EncryptedFileStore;
class MediaRepository;
class MembershipService;
class VaultRepository;

namespace crypto {
class CryptoBackend;
class VaultSession;
}  // namespace crypto

// What the AutoSync holder takes from the rest of the program (the composition root
// gives the real ones, tests their own).
class AutoSyncServices {
public:
    virtual ~AutoSyncServices() = default;

    // The open vault session, or nullptr.
    virtual const crypto::VaultSession* openSession() = 0;
    virtual QCoro::Task<std::shared_ptr<link::PeerStore>> peerStore() = 0;
    virtual QCoro::Task<std::shared_ptr<VaultRepository>> repository() = 0;
    virtual crypto::CryptoBackend& backend() = 0;
    virtual QCoro::Task<std::shared_ptr<const link::DeviceIdentity>> identity() = 0;
    virtual QCoro::Task<std::shared_ptr<DeviceSync>> deviceSync() = 0;
    // The account's device secret (the caller destroys it).
    virtual crypto::SecureBytes hardwareSecret() = 0;
    virtual QCoro::Task<std::shared_ptr<MembershipService>> membership() = 0;
    virtual QCoro::Task<std::shared_ptr<MediaRepository>> media() = 0;
    virtual QCoro::Task<std::shared_ptr<EncryptedFileStore>> files() = 0;
    virtual QCoro::Task<std::shared_ptr<OstrelDatabase>> database() = 0;
    virtual std::unique_ptr<link::Rendezvous> makeRendezvous(const link::RendezvousOptions& options) = 0;
    // The optional ways; nullptr where the platform has none.
    virtual link::PurposeGateway* gateway() = 0;
    virtual SyncProximity* proximity() = 0;
    virtual ConnectivityWatch* connectivity() = 0;

    // A round with that peer exchanged data: a `synced` history event.
    virtual void recordSynced(const std::string& fingerprint) = 0;
    // A sync changed local data: whatever shows it reads again.
    virtual void afterApplied() = 0;
    // The program's one device wipe; false when a step failed.
    virtual QCoro::Task<bool> wipeDevice() = 0;
    // Closes the open session and shows the removed-device screen.
    virtual void showRemoved() = 0;
};

}  // namespace ostrel
