#pragma once

#include <memory>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <qcoro/qcorotask.h>

#include "link/transport/socket_channel.h"

namespace ostrel::link {

// Accepts TCP connections on an ephemeral port of the dual-stack any-address and hands
// each one on as a SocketChannel (TCP no-delay on).
//
// At most maxConnections() of the channels it handed on may be open at once, so a crowd
// of idle or hostile peers cannot wear the program down. Room goes to those who prove
// themselves: one source address may hold at most kMaxUnvouchedPerAddress channels that
// the protocol has not vouched for (MessageChannel::vouch), a connection beyond that is
// closed the moment it is accepted, and when the listener is full a newcomer takes the
// place of the oldest unvouched channel; only when every open channel is vouched for is
// the newcomer refused. (The protocols run over these channels bound the time a
// handshake may take.)
class LanListener : public QObject {
    Q_OBJECT
public:
    static constexpr int kDefaultMaxConnections = 8;
    static constexpr int kMaxUnvouchedPerAddress = 3;

    // Fails with ChannelError carrying the platform's text when the port cannot be bound.
    static QCoro::Task<std::unique_ptr<LanListener>> bind();
    ~LanListener() override;

    // The bound port, which callers advertise.
    int port() const;
    bool isListening() const { return m_server.isListening(); }
    void setMaxConnections(int max) { m_maxConnections = max; }
    int maxConnections() const { return m_maxConnections; }
    // Channels handed on that are still open.
    int openConnections();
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

    struct HandedOn {
        QPointer<SocketChannel> channel;
        QHostAddress address;
    };

    QTcpServer m_server;
    // In the order they were accepted.
    std::vector<HandedOn> m_handedOn;
    int m_maxConnections = kDefaultMaxConnections;
    bool m_closed = false;
};

}  // namespace ostrel::link
