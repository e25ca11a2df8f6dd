#include "link/transport/lan_listener.h"

#include <algorithm>

#include <QHostAddress>
#include <QMetaMethod>

#include "link/transport/channel_error.h"

namespace ostrel::link {

QCoro::Task<std::unique_ptr<LanListener>> LanListener::bind() {
    std::unique_ptr<LanListener> listener(new LanListener());
    // QHostAddress::Any is the IPv6 any-address with IPv6-only off, so IPv4 peers
    // connect too.
    if (!listener->m_server.listen(QHostAddress::Any, 0)) {
        throw ChannelError(listener->m_server.errorString().toStdString());
    }
    connect(&listener->m_server, &QTcpServer::newConnection, listener.get(), &LanListener::acceptPending);
    co_return listener;
}

LanListener::~LanListener() { m_server.close(); }

int LanListener::port() const { return m_server.serverPort(); }

int LanListener::openConnections() {
    std::erase_if(m_handedOn, [](const HandedOn& h) { return h.channel.isNull() || !h.channel->isOpen(); });
    return static_cast<int>(m_handedOn.size());
}

void LanListener::acceptPending() {
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        // IPv4 peers reach the dual-stack socket as mapped IPv6 addresses: one form each.
        bool mapped = false;
        const quint32 v4 = socket->peerAddress().toIPv4Address(&mapped);
        const QHostAddress address = mapped ? QHostAddress(v4) : socket->peerAddress();
        const bool full = openConnections() >= m_maxConnections;
        const auto unvouched = [](const HandedOn& h) { return !h.channel->isVouched(); };
        const auto fromThere = std::count_if(m_handedOn.begin(), m_handedOn.end(), [&](const HandedOn& h) {
            return unvouched(h) && h.address == address;
        });
        const auto oldest = std::find_if(m_handedOn.begin(), m_handedOn.end(), unvouched);
        if (fromThere >= kMaxUnvouchedPerAddress || (full && oldest == m_handedOn.end())) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        if (full) {
            // The oldest connection that has not proved anything makes room.
            QPointer<SocketChannel> evicted = oldest->channel;
            m_handedOn.erase(oldest);
            if (evicted) evicted->close();
        }
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        auto* channel = new SocketChannel(socket);
        if (!isSignalConnected(QMetaMethod::fromSignal(&LanListener::connectionAccepted))) {
            channel->close();
            channel->deleteLater();
            continue;
        }
        m_handedOn.push_back(HandedOn{channel, address});
        emit connectionAccepted(channel);
    }
}

QCoro::Task<void> LanListener::close() {
    if (m_closed) co_return;
    m_closed = true;
    disconnect(&m_server, nullptr, this, nullptr);
    m_server.close();
    emit closed();
}

}  // namespace ostrel::link
