#pragma once

#include <memory>

#include <QObject>
#include <QTcpServer>
#include <qcoro/qcorotask.h>

#include "link/transport/socket_channel.h"

namespace ostrel::link {

// Accepts TCP connections on an ephemeral port of the dual-stack any-address and hands
// each one on as a SocketChannel (TCP no-delay on).
class LanListener : public QObject {
    Q_OBJECT
public:
    // Fails with ChannelError carrying the platform's text when the port cannot be bound.
    static QCoro::Task<std::unique_ptr<LanListener>> bind();
    ~LanListener() override;

    // The bound port, which callers advertise.
    int port() const;
    bool isListening() const { return m_server.isListening(); }
    // Stops accepting and ends the connections stream; channels already handed on stay
    // open and belong to whoever received them.
    QCoro::Task<void> close();

signals:
    // One per accepted connection, after the accepting event. The receiver adopts the
    // channel (it has no parent); when nobody listens the channel is closed and dropped.
    void connectionAccepted(ostrel::link::SocketChannel* channel);
    // The connections stream has ended.
    void closed();

private:
    LanListener() = default;
    void acceptPending();

    QTcpServer m_server;
    bool m_closed = false;
};

}  // namespace ostrel::link
