#pragma once

#include <memory>

#ifndef Q_MOC_RUN
#include <QCoro/QCoroTask>
#endif

#include "application/data/sync/auto_sync_service.h"
#include "link/peer_store.h"
#include "link/rendezvous/rendezvous.h"

namespace ostrel {

class DeviceSync;
class EncryptedFileStore;
class MediaRepository;
class MembershipService;
class OstrelDatabase;
class VaultRepository;

namespace crypto {
class CryptoBackend;
class VaultSession;
}  // namespace crypto

// What the sync engine is made of, as the composition root's assembly reads it (the root
// gives the real ones, tests their own).
class SyncEngineServices {
public:
    virtual ~SyncEngineServices() = default;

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
};

}  // namespace ostrel
