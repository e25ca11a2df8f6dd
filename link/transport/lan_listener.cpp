#include "link/transport/lan_listener.h"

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
    std::erase_if(m_handedOn, [](const QPointer<SocketChannel>& c) { return c.isNull() || !c->isOpen(); });
    return static_cast<int>(m_handedOn.size());
}

void LanListener::acceptPending() {
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        if (openConnections() >= m_maxConnections) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        auto* channel = new SocketChannel(socket);
        if (!isSignalConnected(QMetaMethod::fromSignal(&LanListener::connectionAccepted))) {
            channel->close();
            channel->deleteLater();
            continue;
        }
        m_handedOn.emplace_back(channel);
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
