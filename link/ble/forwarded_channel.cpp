/*
 * Passes a link's messages, errors and end on as its own, offering each message to the interceptor
 * first. Nothing is read until start makes the link listen, so an interceptor meant to see the
 * first message must be set before that.
 */
#include "link/ble/forwarded_channel.h"

#include <QPointer>

namespace ostrel::link {

ForwardedChannel::ForwardedChannel(std::unique_ptr<MessageChannel> link, QObject* parent)
    : MessageChannel(parent), m_link(std::move(link)) {
    QObject::connect(m_link.get(), &MessageChannel::messageReceived, this, [this](const WireMessage& message) {
        if (m_interceptor && m_interceptor(message)) return;
        deliverMessage(message);
    });
    QObject::connect(m_link.get(), &MessageChannel::errorOccurred, this,
                     [this](const std::string& message) { deliverError(message); });
    QObject::connect(m_link.get(), &MessageChannel::incomingEnded, this, [this] {
        // No message follows the end, so the interceptor and whatever it captured are released.
        m_interceptor = nullptr;
        deliverEnd();
    });
}

ForwardedChannel::~ForwardedChannel() {
    if (m_link) {
        // Disconnected first, so that closing the link cannot call back into a half-destroyed
        // channel.
        QObject::disconnect(m_link.get(), nullptr, this, nullptr);
        if (m_link->isOpen()) m_link->close();
        m_link.release()->deleteLater();
    }
}

QCoro::Task<void> ForwardedChannel::send(WireMessage message) {
    auto sending = m_link->send(std::move(message));
    co_await sending;
}

QCoro::Task<void> ForwardedChannel::close() {
    // The channel may be destroyed while the link closes, so the end is delivered only if it still
    // exists.
    const QPointer<ForwardedChannel> self(this);
    auto closing = m_link->close();
    co_await closing;
    if (self) deliverEnd();
}

}  // namespace ostrel::link
