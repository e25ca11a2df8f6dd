#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#ifndef Q_MOC_RUN  // moc cannot parse the coroutine headers
#include <QCoro/QCoroTask>
#endif

#include "application/features/sharing/controller/sharing_state.h"
#include "link/pairing/paired_session.h"
#include "link/share/session_event.h"
#include "link/share/share_payload.h"

namespace ostrel {

namespace link {
class MessageChannel;
class SessionRunner;
}  // namespace link

class SharingContext;

// The one share session this device runs at a time, as sender or as receiver: dialling
// the chosen device, the handshake and its digits, sending the items, and what the
// runner tells of the other side.
class SharingSession {
public:
    explicit SharingSession(SharingContext& context) : m_context(context) {}
    ~SharingSession();

    // Opens a session to the device and, once the user confirmed the digits, sends the
    // items. Completes when the session finished or failed; never fails. Ignored while a
    // session runs.
    QCoro::Task<> connectTo(FoundDevice device, std::vector<std::string> nodeIds);
    // The sending user's answer to "Do the codes match?".
    QCoro::Task<> confirmDigits(bool match);
    // The payload for these items, or nothing without an open session or when nothing
    // could be read. How many of the given items could not be read is left in
    // `unreadable` when given.
    QCoro::Task<std::optional<link::SharePayload>> buildSharePayload(std::vector<std::string> nodeIds,
                                                                     std::size_t* unreadable = nullptr);

    // Runs the session over a channel that is open (dialled or accepted).
    QCoro::Task<> run(std::unique_ptr<link::MessageChannel> channel, link::HandshakeRole role);
    // Ends the session, if one runs; whatever it still awaits no longer acts.
    QCoro::Task<> stop();
    // A session runs, or is being dialled.
    bool busy() const { return m_runner || m_connecting; }

private:
    void onEvent(const link::SessionEvent& event);
    QCoro::Task<> awaitPayload(std::shared_ptr<link::SessionRunner> runner);
    QCoro::Task<> sendShare(std::shared_ptr<link::SessionRunner> runner);

    SharingContext& m_context;
    std::shared_ptr<link::SessionRunner> m_runner;
    link::HandshakeRole m_role = link::HandshakeRole::initiator;
    std::vector<std::string> m_nodeIds;
    bool m_connecting = false;
    // Moves on with every session and every stop: a dial that comes back to another
    // number was stopped while it waited.
    std::uint64_t m_generation = 0;
};

}  // namespace ostrel
