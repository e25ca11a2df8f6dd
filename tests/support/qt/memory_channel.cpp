/*
 * Links two ends by guarded pointers and passes messages and closing to the peer as queued calls,
 * so nothing arrives inside the sender's own call. Both kinds go through the same queue, so
 * messages sent before a close arrive ahead of it.
 */
#include "tests/support/qt/memory_channel.h"

#include "link/transport/channel_error.h"

namespace ostrel::test {

std::pair<std::unique_ptr<MemoryChannel>, std::unique_ptr<MemoryChannel>> makeMemoryChannelPair() {
    auto a = std::unique_ptr<MemoryChannel>(new MemoryChannel());
    auto b = std::unique_ptr<MemoryChannel>(new MemoryChannel());
    a->m_peer = b.get();
    b->m_peer = a.get();
    return {std::move(a), std::move(b)};
}

QCoro::Task<void> MemoryChannel::send(link::WireMessage message) {
    if (!m_open) throw link::ChannelError("socket is closed");
    ++m_sent;
    if (m_peer) {
        QMetaObject::invokeMethod(
            m_peer.data(), [peer = m_peer, message = std::move(message)]() mutable {
                if (peer) peer->receive(std::move(message));
            },
            Qt::QueuedConnection);
    }
    co_return;
}

void MemoryChannel::receive(link::WireMessage message) {
    // A message still queued when this end closes is dropped.
    if (m_open) deliverMessage(std::move(message));
}

QCoro::Task<void> MemoryChannel::close() {
    if (!m_open) co_return;
    m_open = false;
    if (m_peer) {
        QMetaObject::invokeMethod(
            m_peer.data(), [peer = m_peer] {
                if (peer) peer->peerClosed();
            },
            Qt::QueuedConnection);
    }
    deliverEnd();
}

void MemoryChannel::peerClosed() {
    // When both ends close at once, each queued notice finds its end already closed, so the
    // stream's end is not delivered twice.
    if (!m_open) return;
    m_open = false;
    deliverEnd();
}

void MemoryChannel::injectError(const std::string& message) {
    deliverError(message);
}

}  // namespace ostrel::test
