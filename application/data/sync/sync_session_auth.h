#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#ifndef Q_MOC_RUN
#include <qcoro/qcorotask.h>
#endif

#include "application/data/sync/sync_auth.h"
#include "application/data/sync/sync_session_context.h"
#include "application/data/sync/sync_session_wire.h"
#include "common/completer.h"

namespace ostrel {

// How the two sides of a sync session prove themselves to each other: both send a hello
// (a fresh challenge and, with a device identity, the signing key), then a proof of the
// account's device secret bound to both hellos and to the prover's position, and, with a
// device identity, a signature over the same (see sync_auth). Every later message is
// sealed under a key derived from the secret and both challenges; what does not open as
// the peer's next message is dropped. A hello that echoes a challenge this device issued,
// or that names this device's own key, is refused.
//
// Calls down into the wire only; tells the session of a peer refused while it runs
// through the hook it is made with.
class SyncSessionAuth {
public:
    struct Hooks {
        // A recheck refused the peer: the running round ends.
        std::function<void()> onBlocked;
    };

    SyncSessionAuth(const SyncSessionContext& context, SyncSessionWire& wire, Hooks hooks)
        : m_ctx(context), m_wire(wire), m_hooks(std::move(hooks)) {}

    // Sends this side's hello and waits for the peer's proofs or the time limit: whether
    // the peer answered.
    QCoro::Task<bool> waitForPeer();
    // Ends a wait for the peer (the channel ended or was closed).
    void cancel();
    // Handles a message that travels in the clear (a hello or a proof): whether it was one.
    bool handleClear(const link::WireMessage& message);
    // Handles an opened sealed message that belongs to the handshake (the identity proof):
    // whether it was one.
    bool handleSealed(const std::string& type, ByteView body);
    // Asks `refuses` again about the peer's proven key (membership changes while a session
    // runs): a refused peer is blocked for good and its running round ends. Whether sync
    // is still allowed.
    bool recheckPeer();

    // Not every proof the peer owes has come.
    bool pending() const;
    bool syncAllowed() const;
    const std::optional<std::string>& peerFingerprint() const { return m_peerFingerprint; }
    // Seals and opens the messages after the handshake; none before both hellos.
    sync_auth::MessageSealer* sealer() const { return m_sealer.get(); }

private:
    void start();
    void onHello(ByteView body);
    void onProof(ByteView body);
    void onIdentity(ByteView body);
    void maybeComplete();

    SyncSessionContext m_ctx;
    SyncSessionWire& m_wire;
    Hooks m_hooks;
    std::optional<sync_auth::Hello> m_ownHello;
    std::optional<sync_auth::Hello> m_peerHello;
    std::optional<sync_auth::Transcript> m_transcript;
    std::unique_ptr<sync_auth::MessageSealer> m_sealer;
    bool m_proofReceived = false;
    bool m_macVerified = false;
    bool m_identityReceived = false;
    bool m_blocked = false;
    bool m_authenticatedReported = false;
    std::optional<std::string> m_peerFingerprint;
    // The peer's signing key, once its identity proof verified.
    std::optional<Bytes> m_peerKey;
    std::optional<Completer<bool>> m_waiter;
};

}  // namespace ostrel
