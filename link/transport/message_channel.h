#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <variant>

#include <QObject>
#include <qcoro/qcorotask.h>

#include "link/transport/wire_message.h"

namespace ostrel::link {

// A two-way link that carries WireMessages: TCP here, Bluetooth LE and the gateway's
// forwarding channel elsewhere. Callers hold channels only through this interface.
//
// Incoming messages form one stream with one reader. The reader connects to the three
// signals and then calls listen(); whatever arrived before is replayed first, in order.
// The stream carries link errors (errorOccurred, after which the channel closes) and
// ends exactly once (incomingEnded) when the channel closes for any reason.
class MessageChannel : public QObject {
    Q_OBJECT
public:
    // What may wait for a reader that has not called listen() yet. More than that is a
    // flood: the channel reports it and closes.
    static constexpr std::size_t kMaxHeldMessages = 256;
    static constexpr std::size_t kMaxHeldBytes = 16 * 1024 * 1024;
    static constexpr const char* kFloodedMessage = "peer flooded the channel";
    static constexpr const char* kInvalidLengthMessage = "peer declared an invalid message length";

    explicit MessageChannel(QObject* parent = nullptr) : QObject(parent) {}

    // True until the channel has closed.
    virtual bool isOpen() const = 0;
    // Completes when the message has been handed to the link.
    virtual QCoro::Task<void> send(WireMessage message) = 0;
    // The same for a body the caller keeps (a sender that fills one buffer for message
    // after message): the channel has taken what it needs of `body` when the call returns.
    virtual QCoro::Task<void> sendCopyOf(std::string type, ByteView body);
    // Completes when the link is released; later calls do nothing.
    virtual QCoro::Task<void> close() = 0;

    // Starts delivery to the reader (see above). Harmless when repeated.
    void listen();
    bool isListening() const { return m_listening; }
    // True once the incoming stream has ended.
    bool hasEnded() const { return m_ended; }

    // The largest encoded message taken from the peer. A larger one is treated as a bad
    // length ("peer declared an invalid message length", then the channel closes), as
    // early as the link can tell: a protocol whose messages are all small lowers it, so
    // that no peer can make it hold megabytes.
    void limitIncoming(std::size_t bytes) { m_incomingLimit = bytes; }
    std::size_t incomingLimit() const { return m_incomingLimit; }

    // The protocol over the channel authenticated the peer. A listener that must make room
    // for newcomers never drops a vouched channel, and counts only unvouched ones against
    // an address.
    void vouch() {
        if (m_vouched) return;
        m_vouched = true;
        emit vouched();
    }
    bool isVouched() const { return m_vouched; }

signals:
    // The protocol vouched for the peer (once).
    void vouched();
    void messageReceived(const ostrel::link::WireMessage& message);
    void errorOccurred(const std::string& message);
    void incomingEnded();

protected:
    // For implementations: one event of the incoming stream. Before listen() they wait,
    // bounded; after the end nothing more is delivered. Delivery is synchronous, so the
    // reader may close or even delete the channel inside these calls.
    void deliverMessage(WireMessage message);
    void deliverError(const std::string& message);
    void deliverEnd();

private:
    struct End {};
    struct Error {
        std::string message;
    };
    using Event = std::variant<WireMessage, Error, End>;

    void hold(Event event, std::size_t bytes);
    void emitEvent(const Event& event);

    std::size_t m_incomingLimit = SIZE_MAX;
    bool m_vouched = false;
    bool m_listening = false;
    bool m_ended = false;       // the end has been delivered or is held
    std::deque<Event> m_held;
    std::size_t m_heldBytes = 0;
};

}  // namespace ostrel::link
