#include "link/transport/socket_channel.h"

#include <QTimer>

#include "link/transport/channel_error.h"

namespace ostrel::link {

SocketChannel::SocketChannel(QTcpSocket* socket, QObject* parent) : MessageChannel(parent), m_socket(socket) {
    m_socket->setParent(nullptr);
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

void SocketChannel::readAvailable() {
    if (!m_open || m_socket == nullptr) return;
    const QByteArray chunk = m_socket->readAll();
    m_buffer.insert(m_buffer.end(), chunk.begin(), chunk.end());
    QPointer<SocketChannel> self(this);
    while (true) {
        const std::size_t available = m_buffer.size() - m_consumed;
        if (available < 4) break;
        const std::uint8_t* p = m_buffer.data() + m_consumed;
        const std::uint32_t n = (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) |
                                (std::uint32_t(p[2]) << 8) | std::uint32_t(p[3]);
        if (n == 0 || n > kMaxMessageBytes) {
            shutDown(std::string(kInvalidLengthMessage));
            return;
        }
        if (available < 4 + std::size_t(n)) break;
        auto message = WireMessage::decode(ByteView(p + 4, n));
        m_consumed += 4 + std::size_t(n);
        // A frame that is no message is dropped; the channel reads on.
        if (!message) continue;
        deliverMessage(std::move(*message));
        if (!self || !m_open) return;
    }
    if (m_consumed == m_buffer.size()) {
        m_buffer.clear();
        m_consumed = 0;
    } else if (m_consumed > 0) {
        m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(m_consumed));
        m_consumed = 0;
    }
}

void SocketChannel::onDisconnected() {
    if (!m_open) return;
    QPointer<SocketChannel> self(this);
    readAvailable();  // whatever the peer sent before it left
    if (self && m_open) shutDown(std::nullopt);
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
    if (!m_open) throw ChannelError(kClosedMessage);
    const Bytes encoded = message.encode();
    if (encoded.size() > kMaxMessageBytes) throw ChannelError(kTooLargeMessage);
    const auto n = static_cast<std::uint32_t>(encoded.size());
    const char header[4] = {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
    // Both parts go out without yielding, so no other frame can come between them.
    m_socket->write(header, 4);
    m_socket->write(reinterpret_cast<const char*>(encoded.data()), static_cast<qint64>(encoded.size()));
    auto flushing = flush();
    co_await flushing;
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
