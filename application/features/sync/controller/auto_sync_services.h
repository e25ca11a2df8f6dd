#pragma once

#include <memory>
#include <string>

#ifndef Q_MOC_RUN
#include <QCoro/QCoroTask>
#endif

#include "link/peer_store.h"

namespace ostrel {

class MembershipService;
class VaultRepository;

// What the AutoSync holder itself takes from the rest of the program (the composition
// root gives the real ones, tests their own); what its engine is made of comes through
// SyncEngineServices.
class AutoSyncServices {
public:
    virtual ~AutoSyncServices() = default;

    virtual QCoro::Task<std::shared_ptr<link::PeerStore>> peerStore() = 0;
    virtual QCoro::Task<std::shared_ptr<VaultRepository>> repository() = 0;
    virtual QCoro::Task<std::shared_ptr<MembershipService>> membership() = 0;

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
