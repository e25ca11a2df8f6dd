#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "application/data/sync/revocation_log.h"
#include "application/data/sync/sync_engine_session.h"
#include "application/data/sync/sync_session.h"

namespace ostrel {

class EncryptedFileStore;
class MediaRepository;

// What every sync session of the engine is made with. All references must outlive the
// sessions.
struct SyncSessionParts {
    VaultRepository& repository;
    DeviceSync& deviceSync;
    const crypto::VaultSession& session;
    crypto::CryptoBackend& backend;
    MediaRepository& media;
    EncryptedFileStore& files;
    // The account authority's public key from the vault header; without it sessions run
    // without identity proofs and revocation checks.
    std::optional<Bytes> authorityKey;
    std::shared_ptr<const link::DeviceIdentity> identity;
    // The effective revocations, read when each session is made and again when the engine
    // rechecks its peers.
    std::function<RevocationLog()> revocations;
    // Whether a device key belongs to a device the account admitted (listed in the
    // directory, not removed), asked when the peer proves its identity and on every
    // recheck; empty: every key that is not revoked does.
    std::function<bool(ByteView)> admits;
    // Whether a removal of this device that the authority signed ends it here: a device
    // that once held the authority's key can sign one of any date and send it as a notice.
    // Empty: every signed one does.
    std::function<bool(const DeviceRevocation&)> endsThisDevice;
    // A sync changed local data.
    std::function<void()> onApplied;
    // A valid revocation of this device arrived and was recorded.
    std::function<void()> onRevoked;
    SyncSessionOptions options;
    std::chrono::milliseconds mediaIdleLimit = std::chrono::seconds(30);
};

// The engine's sessions: a SyncSession with its media exchange, the revocation checks
// and the handling of revocation notices.
//
// A peer whose key the log revokes is blocked, and receives its revocation at once so
// that it learns of its removal. So is a peer whose key the directory does not admit: a
// removed device that made itself a new identity still holds the account's secret. A
// notice naming this device that the account authority signed, and that ends it here, is
// recorded (the next unlock wipes the device even if nothing else runs) and reported; any
// other notice changes nothing.
EngineSessionMaker makeSyncSessionMaker(std::shared_ptr<SyncSessionParts> parts);

}  // namespace ostrel
