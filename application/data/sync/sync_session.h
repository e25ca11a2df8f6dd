#pragma once

#include <memory>
#include <optional>
#include <string>

#include <QObject>
#ifndef Q_MOC_RUN
#include <qcoro/qcorotask.h>
#endif

#include "application/data/database/ostrel_database.h"
#include "application/data/repositories/vault_repository.h"
#include "application/data/sync/device_sync.h"
#include "application/data/sync/sync_session_auth.h"
#include "application/data/sync/sync_session_context.h"
#include "application/data/sync/sync_session_diffs.h"
#include "application/data/sync/sync_session_rounds.h"
#include "application/data/sync/sync_session_wire.h"
#include "crypto/primitives/crypto_backend.h"
#include "link/device_identity.h"
#include "link/transport/message_channel.h"

namespace ostrel {

// One conversation between two devices of one account over one channel: the peer proves
// itself (SyncSessionAuth), then rounds compare the two vaults and swap what differs
// (SyncSessionRounds, SyncSessionDiffs), over one ordered chain of messages each way
// (SyncSessionWire). Revocation notices and the media exchange's messages travel on the
// same chain, sealed.
//
// The top of the session: it makes each part with the lower parts it calls and the hooks
// through which that part tells the session what happened (see SyncSessionContext for the
// direction).
class SyncSession final : public QObject {
    Q_OBJECT
public:
    using RoundOutcome = SyncRoundOutcome;
    using Options = SyncSessionOptions;
    using Callbacks = SyncSessionCallbacks;

    // The channel is owned from now on. The repository, DeviceSync and open session must
    // outlive the session; the hardware secret is the 32 bytes every device
    // of the account shares. A device identity makes its proof required of the peer too.
    SyncSession(std::unique_ptr<link::MessageChannel> channel, VaultRepository& repository,
                DeviceSync& deviceSync, const crypto::VaultSession& session, crypto::SecureBytes hardwareSecret,
                crypto::CryptoBackend& backend, std::shared_ptr<const link::DeviceIdentity> identity,
                Callbacks callbacks = {}, Options options = {});
    ~SyncSession() override;

    // Authenticates when the peer has not yet, then runs one round as initiator (see
    // SyncSessionRounds::run).
    QCoro::Task<RoundOutcome> syncNow();
    // Sends a revocation notice (sealed), after what was queued before.
    void sendRevocation(const Bytes& notice);
    // Sends a media exchange's message (sealed) on the same ordered chain; completes once it
    // is handed to the channel, with false when it was not (closed, not authenticated).
    QCoro::Task<bool> sendMedia(link::WireMessage message);
    // Stops reading and closes the channel; onClosed is not called.
    QCoro::Task<void> close();

    SyncSessionAuth& auth() { return m_auth; }
    const SyncSessionAuth& auth() const { return m_auth; }
    const SyncSessionRounds& rounds() const { return m_rounds; }
    const SyncSessionDiffs& diffs() const { return m_diffs; }
    const SyncSessionWire& wire() const { return m_wire; }

private:
    // Handles one message of the peer's to its end: the handshake's in the clear, the rest
    // only when it opens as the peer's next sealed message.
    QCoro::Task<void> handle(link::WireMessage message);
    void onEnded();

    crypto::SecureBytes m_secret;
    std::shared_ptr<const link::DeviceIdentity> m_identity;
    Callbacks m_callbacks;
    Options m_options;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    bool m_closed = false;
    SyncSessionContext m_context;
    // Made in this order, the channel last (it starts listening); unmade the other way.
    SyncSessionAuth m_auth;
    SyncSessionRounds m_rounds;
    SyncSessionDiffs m_diffs;
    SyncSessionWire m_wire;
};

}  // namespace ostrel
