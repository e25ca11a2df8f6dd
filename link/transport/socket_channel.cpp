#include "link/transport/socket_channel.h"

#include <algorithm>
#include <cstring>
#include <string>

#include <QTimer>

#include "link/transport/channel_error.h"

namespace ostrel::link {

QHostAddress SocketChannel::peerAddress() const {
    return m_socket ? m_socket->peerAddress() : QHostAddress();
}

SocketChannel::SocketChannel(QTcpSocket* socket, QObject* parent) : MessageChannel(parent), m_socket(socket) {
    m_socket->setParent(nullptr);
    m_socket->setReadBufferSize(kSocketBufferBytes);
    connect(m_socket, &QTcpSocket::readyRead, this, &SocketChannel::readAvailable);
    connect(m_socket, &QTcpSocket::disconnected, this, &SocketChannel::onDisconnected);
    connect(m_socket, &QTcpSocket::errorOccurred, this, &SocketChannel::onSocketError);
    // Bytes (or an end) that came before we were watching are read on the next turn.
    QTimer::singleShot(0, this, [this] {
        if (!m_open) return;
        if (m_socket->bytesAvailable() > 0) readAvailable();
        if (m_open && m_socket->state() == QAbstractSocket::UnconnectedState) onDisconnected();
    });
}

SocketChannel::~SocketChannel() { releaseSocket(); }

void SocketChannel::releaseSocket() {
    if (m_socket == nullptr) return;
    QTcpSocket* socket = m_socket;
    m_socket = nullptr;
    socket->disconnect(this);
    socket->abort();
    // The socket may be in the middle of emitting the signal that brought us here.
    socket->deleteLater();
}

// Complete frames are handed on as they are found, a bounded number per turn of the event
// loop, so that a peer's flood of small messages cannot hold the loop. Bytes are taken
// from the socket only as the next frame needs them (and a step ahead): what a peer sends
// faster than we read waits in the socket's bounded buffer and the sender's window, not
// in ours.
void SocketChannel::readAvailable() {
    m_readScheduled = false;
    if (!m_open || m_socket == nullptr) return;
    QPointer<SocketChannel> self(this);
    std::size_t delivered = 0;
    while (true) {
        const std::size_t available = m_buffer.size() - m_consumed;
        std::size_t needed = 4;
        if (available >= 4) {
            const std::uint8_t* p = m_buffer.data() + m_consumed;
            const std::uint32_t n = (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) |
                                    (std::uint32_t(p[2]) << 8) | std::uint32_t(p[3]);
            // A length above the limit is refused before a byte of the message is kept.
            if (n == 0 || n > kMaxMessageBytes || n > incomingLimit()) {
                shutDown(std::string(kInvalidLengthMessage));
                return;
            }
            needed = 4 + std::size_t(n);
            if (available >= needed) {
                if (delivered == kMessagesPerTurn) {
                    scheduleRead();
                    break;
                }
                auto message = WireMessage::decode(ByteView(p + 4, n));
                m_consumed += needed;
                // A frame that is no message is dropped; the channel reads on.
                if (!message) continue;
                ++delivered;
                deliverMessage(std::move(*message));
                if (!self || !m_open) return;
                continue;
            }
        }
        if (!pull(needed - available)) break;
    }
    if (m_consumed == m_buffer.size()) {
        m_buffer.clear();
        m_consumed = 0;
    } else if (m_consumed > 0) {
        m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(m_consumed));
        m_consumed = 0;
    }
    // The peer has left: once everything it sent has been handed on, the channel ends.
    if (m_peerGone && !m_readScheduled) shutDown(std::nullopt);
}

bool SocketChannel::pull(std::size_t missing) {
    const qint64 available = m_socket->bytesAvailable();
    if (available <= 0) return false;
    const auto take = static_cast<qint64>(std::min<std::size_t>(static_cast<std::size_t>(available),
                                                                std::max(missing, kReadStep)));
    // Straight from the socket's buffer into ours, without a copy in between.
    const std::size_t start = m_buffer.size();
    m_buffer.resize(start + static_cast<std::size_t>(take));
    const qint64 read = m_socket->read(reinterpret_cast<char*>(m_buffer.data() + start), take);
    m_buffer.resize(start + static_cast<std::size_t>(std::max<qint64>(read, 0)));
    return read > 0;
}

void SocketChannel::scheduleRead() {
    if (m_readScheduled) return;
    m_readScheduled = true;
    QTimer::singleShot(0, this, [this] { readAvailable(); });
}

void SocketChannel::onDisconnected() {
    if (!m_open) return;
    m_peerGone = true;
    readAvailable();  // whatever the peer sent before it left, then the end
}

void SocketChannel::onSocketError(QAbstractSocket::SocketError error) {
    // The peer closing is the end of the stream, reported by disconnected().
    if (error == QAbstractSocket::RemoteHostClosedError || !m_open || m_socket == nullptr) return;
    shutDown(m_socket->errorString().toStdString());
}

void SocketChannel::shutDown(const std::optional<std::string>& error) {
    if (!m_open) return;
    m_open = false;
    if (error) m_failure = *error;
    releaseSocket();
    m_buffer.clear();
    m_buffer.shrink_to_fit();
    m_consumed = 0;
    QPointer<SocketChannel> self(this);
    std::vector<Completer<bool>> waiters;
    waiters.swap(m_flushWaiters);
    for (auto& waiter : waiters) {
        waiter.complete(false);
        if (!self) return;
    }
    if (error) {
        deliverError(*error);
        if (!self) return;
    }
    deliverEnd();
}

QCoro::Task<void> SocketChannel::send(WireMessage message) {
    write(message.type, message.body);
    auto flushing = flush();
    co_await flushing;
}

// The task runs at once up to its first wait: the body is in the socket's buffer before
// the caller goes on.
QCoro::Task<void> SocketChannel::sendCopyOf(std::string type, ByteView body) {
    write(type, body);
    auto flushing = flush();
    co_await flushing;
}

void SocketChannel::write(std::string_view type, ByteView body) {
    if (!m_open) throw ChannelError(kClosedMessage);
    const std::size_t size = type.size() + 1 + body.size();
    if (size > kMaxMessageBytes) throw ChannelError(kTooLargeMessage);
    // The length, the type and its line feed, then the body as it is, handed over in one
    // piece: no other frame can come between them, and the socket writes the frame with
    // one call instead of one for its head and one for its body.
    const auto n = static_cast<std::uint32_t>(size);
    m_out.resize(4 + size);
    std::uint8_t* at = m_out.data();
    *at++ = static_cast<std::uint8_t>(n >> 24);
    *at++ = static_cast<std::uint8_t>(n >> 16);
    *at++ = static_cast<std::uint8_t>(n >> 8);
    *at++ = static_cast<std::uint8_t>(n);
    at = std::copy(type.begin(), type.end(), at);
    *at++ = '\n';
    if (!body.empty()) std::memcpy(at, body.data(), body.size());
    m_socket->write(reinterpret_cast<const char*>(m_out.data()), static_cast<qint64>(m_out.size()));
}

QCoro::Task<void> SocketChannel::flush() {
    while (m_open && m_socket->bytesToWrite() > 0) {
        Completer<bool> progressed;
        m_flushWaiters.push_back(progressed);
        const auto connection = connect(m_socket, &QTcpSocket::bytesWritten, this, [progressed]() mutable {
            progressed.complete(true);
        });
        co_await progressed;
        // Resumed either by the socket (we are alive and open) or by shutDown.
        disconnect(connection);
        if (!m_open) break;
        std::erase_if(m_flushWaiters, [](const Completer<bool>& c) { return c.isCompleted(); });
    }
    if (!m_open) throw ChannelError(m_failure.empty() ? std::string(kClosedMessage) : m_failure);
}

QCoro::Task<void> SocketChannel::close() {
    shutDown(std::nullopt);
    co_return;
}

}  // namespace ostrel::link
