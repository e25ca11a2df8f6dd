/*
 * Passes a channel's incoming events to its reader, queueing them until listen is called and
 * emitting them directly afterwards. Implementations feed the three deliver methods, which drop
 * whatever comes after the end. A slot may delete the channel, so code that touches it again after
 * an emit checks a QPointer first.
 */
#include "link/transport/message_channel.h"

#include <QPointer>

namespace ostrel::link {

// Not a coroutine: the copy is made before the call returns.
QCoro::Task<void> MessageChannel::sendCopyOf(std::string type, ByteView body) {
    return send(WireMessage{std::move(type), Bytes(body.begin(), body.end())});
}

void MessageChannel::listen() {
    if (m_listening) return;
    m_listening = true;
    QPointer<MessageChannel> self(this);
    while (self && !m_held.empty()) {
        // Taken out of the queue before the emit, because a slot may delete the channel and m_held
        // with it.
        Event event = std::move(m_held.front());
        m_held.pop_front();
        if (const auto* m = std::get_if<WireMessage>(&event)) m_heldBytes -= m->body.size();
        emitEvent(event);
    }
}

void MessageChannel::deliverMessage(WireMessage message) {
    if (m_ended) return;
    // The type, one more byte and the body all count: under a limit of 100, a 3-byte type leaves
    // 96 bytes for the body.
    if (message.type.size() + 1 + message.body.size() > m_incomingLimit) {
        QPointer<MessageChannel> self(this);
        deliverError(kInvalidLengthMessage);
        if (self) close();
        return;
    }
    if (!m_listening) {
        const std::size_t bytes = message.body.size();
        if (m_held.size() + 1 > kMaxHeldMessages || m_heldBytes + bytes > kMaxHeldBytes) {
            QPointer<MessageChannel> self(this);
            deliverError(kFloodedMessage);
            if (self) close();
            return;
        }
        hold(std::move(message), bytes);
        return;
    }
    emit messageReceived(message);
}

void MessageChannel::deliverError(const std::string& message) {
    if (m_ended) return;
    if (!m_listening) {
        // Not subject to the limits on held messages, so a flood report still reaches a reader
        // that comes later.
        hold(Error{message}, 0);
        return;
    }
    emit errorOccurred(message);
}

void MessageChannel::deliverEnd() {
    if (m_ended) return;
    // Set even when the end is only held, so nothing can queue up behind it.
    m_ended = true;
    if (!m_listening) {
        hold(End{}, 0);
        return;
    }
    emit incomingEnded();
}

void MessageChannel::hold(Event event, std::size_t bytes) {
    m_held.push_back(std::move(event));
    m_heldBytes += bytes;
}

void MessageChannel::emitEvent(const Event& event) {
    if (const auto* m = std::get_if<WireMessage>(&event)) {
        emit messageReceived(*m);
    } else if (const auto* e = std::get_if<Error>(&event)) {
        emit errorOccurred(e->message);
    } else {
        emit incomingEnded();
    }
}

}  // namespace ostrel::link
