#pragma once

#include <functional>
#include <memory>
#include <string>

#ifndef Q_MOC_RUN
#include <qcoro/qcorotask.h>
#endif

#include "application/data/sync/media_sync_progress.h"
#include "crypto/primitives/bytes.h"
#include "crypto/primitives/secure_bytes.h"
#include "link/transport/message_channel.h"

namespace ostrel {

// What the sync engine hears from one of its sessions.
struct EngineSessionHooks {
    // The peer proved its device identity; with its fingerprint.
    std::function<void(const std::string& fingerprint)> onAuthenticated;
    // The peer finished a round this device did not start.
    std::function<void()> onReport;
    std::function<void(const MediaSyncProgress&)> onMediaProgress;
    // The channel ended (not called when the engine closes the session itself).
    std::function<void()> onClosed;
    // A diff from the peer was applied (the account's membership may have changed).
    std::function<void()> onApplied;
    // The peer failed its identity proof or does not belong to the account.
    std::function<void()> onRefused;
};

// One sync session as the engine drives it: rounds, flags, revocation notices, close.
class EngineSession {
public:
    virtual ~EngineSession() = default;
    // One round as initiator; true when it completed (the roots were equal, or data was
    // exchanged), false when it did not (closed, not allowed, timed out, failed).
    virtual QCoro::Task<bool> syncNow() = 0;
    virtual QCoro::Task<void> close() = 0;
    // The peer authenticated and is not blocked.
    virtual bool syncAllowed() const = 0;
    // The last round found equal roots.
    virtual bool inSync() const = 0;
    // A version of the peer's was skipped because a stamp in it lies past this device's
    // clock bound, or the peer's clock differs from this device's by more than the allowance.
    virtual bool peerClockAhead() const { return false; }
    // This device's own clock is off: the other devices' clocks agree on another time.
    virtual bool ownClockOff() const { return false; }
    virtual void sendRevocation(const Bytes& notice) = 0;
    // Checks the authenticated peer against the account's membership as it stands now; a
    // peer that no longer belongs (removed, or never admitted) is blocked from here on.
    // Whether sync is still allowed.
    virtual bool recheck() { return syncAllowed(); }
};

// Makes a session over a channel: with the account's device secret (copied, the caller
// keeps its own) and the engine's hooks.
using EngineSessionMaker = std::function<std::unique_ptr<EngineSession>(
    std::unique_ptr<link::MessageChannel> channel, const crypto::SecureBytes& secret, EngineSessionHooks hooks)>;

}  // namespace ostrel
