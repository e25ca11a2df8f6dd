#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#ifndef Q_MOC_RUN
#include <qcoro/qcorotask.h>
#endif

#include "application/data/sync/sync_session_context.h"
#include "common/completer.h"
#include "link/transport/message_channel.h"

namespace ostrel {

namespace sync_auth {
class MessageSealer;
}  // namespace sync_auth

// A sync session's channel: what arrives is handled one message after another, each to
// its end (a diff is applied and merged before the next message is read), and what is
// queued leaves in the order it was queued, sealed unless it belongs to the handshake.
//
// The lowest part of the session: it calls no other part, only the hooks it is made with.
class SyncSessionWire {
public:
    struct Hooks {
        // Handles one message of the peer's to its end.
        std::function<QCoro::Task<void>(link::WireMessage)> handle;
        // The channel failed or the peer's stream ended.
        std::function<void()> onEnded;
        // Seals what is queued sealed; none before the handshake gave the session its key.
        std::function<sync_auth::MessageSealer*()> sealer;
        // A message could not be handed to the channel; says why.
        std::function<void(const std::string&)> onSendFailed;
    };

    // Listens on the channel from now on.
    SyncSessionWire(const SyncSessionContext& context, std::unique_ptr<link::MessageChannel> channel, Hooks hooks);
    ~SyncSessionWire();

    // Queues a message; `sent` completes once it is handed to the channel, with false when
    // it was not (closed, or sealed before the session has its key).
    void queue(const std::string& type, Bytes body, bool sealed = true,
               std::optional<Completer<bool>> sent = std::nullopt);
    // Lets what is queued go out, then stops reading and closes the channel; false when
    // there was no channel or the session went meanwhile.
    QCoro::Task<bool> close();

    bool isOpen() const { return m_channel && m_channel->isOpen(); }
    // Tells the channel its peer proved itself.
    void vouch();
    // The peer opens sealed messages without their nonce: from now on they go without.
    void peerTakesImplicitNonces() { m_implicitNonces = true; }
    // Bytes this side has handed to the channel, for measurements.
    std::size_t bytesSent() const { return m_bytesSent; }

private:
    struct Outgoing {
        link::WireMessage message;
        std::optional<Completer<bool>> sent;
    };
    void onMessage(const link::WireMessage& message);
    QCoro::Task<void> drain();
    QCoro::Task<void> pump();

    SyncSessionContext m_ctx;
    Hooks m_hooks;
    std::unique_ptr<link::MessageChannel> m_channel;
    std::deque<link::WireMessage> m_inbox;
    bool m_draining = false;
    std::deque<Outgoing> m_outbox;
    bool m_pumping = false;
    // Waiters for the send queue to run empty (close lets what is queued go out first).
    std::vector<Completer<bool>> m_sendIdle;
    std::size_t m_bytesSent = 0;
    bool m_implicitNonces = false;
};

}  // namespace ostrel
