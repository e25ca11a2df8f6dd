#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <qcoro/qcorotask.h>

#include "link/transport/known_addresses.h"
#include "link/transport/socket_channel.h"

namespace ostrel::link {

// Accepts TCP connections on an ephemeral port of the dual-stack any-address and hands
// each one on as a SocketChannel (TCP no-delay on).
//
// At most maxConnections() of the channels it handed on may be open at once, so a crowd
// of idle or hostile peers cannot wear the program down. Room goes to those who prove
// themselves, and to the addresses peers proved themselves from before (KnownAddresses;
// a channel's own vouch adds its address):
// - a channel the protocol vouched for (MessageChannel::vouch) is never dropped;
// - one from a known address is never dropped for a stranger's: a host that adds
//   addresses to flood the listener only ever competes with itself;
// - one source address may hold at most kMaxUnvouchedPerAddress unvouched channels: a
//   stranger's connection beyond that is refused, a known address's newest takes the place
//   of its own oldest (a device reconnecting past its stale connections);
// - when full, a newcomer takes the place of the oldest stranger's unvouched channel (a
//   known address's newcomer, failing that, of its own oldest); otherwise it is refused;
// - strangers together, and each known address on its own, get a few new connections
//   a second (a burst, then a steady rate): a connection beyond that is reset the moment it
//   is accepted, before anything is built for it, so no rate of connections holds the
//   event loop.
// (The protocols run over these channels bound the time a handshake may take.)
class LanListener : public QObject {
    Q_OBJECT
public:
    static constexpr int kDefaultMaxConnections = 8;
    static constexpr int kMaxUnvouchedPerAddress = 3;
    static constexpr int kStrangerBurst = 32;
    static constexpr int kStrangersPerSecond = 64;
    static constexpr int kKnownBurst = 8;
    static constexpr int kKnownPerSecond = 8;

    // Fails with ChannelError carrying the platform's text when the port cannot be bound.
    static QCoro::Task<std::unique_ptr<LanListener>> bind();
    ~LanListener() override;

    // The bound port, which callers advertise.
    int port() const;
    bool isListening() const { return m_server.isListening(); }
    void setMaxConnections(int max) { m_maxConnections = max; }
    int maxConnections() const { return m_maxConnections; }
    // The addresses whose connections go before strangers' (a list of its own until set).
    void setKnownAddresses(std::shared_ptr<KnownAddresses> known) { m_known = std::move(known); }
    KnownAddresses& knownAddresses() { return *m_known; }
    // Milliseconds of a steady clock, for the rates above; the system's by default.
    void setClock(std::function<std::int64_t()> nowMs) { m_nowMs = std::move(nowMs); }
    // Channels handed on that are still open.
    int openConnections();
    // Connections turned away since bind (refused or reset at once).
    std::int64_t refusedConnections() const { return m_refused; }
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
    // Hands each accepted descriptor to the listener before any socket object is made.
    class Server : public QTcpServer {
    public:
        explicit Server(LanListener& owner) : m_owner(owner) {}

    protected:
        void incomingConnection(qintptr descriptor) override { m_owner.onIncoming(descriptor); }

    private:
        LanListener& m_owner;
    };
    struct HandedOn {
        QPointer<SocketChannel> channel;
        QHostAddress address;
    };
    struct Budget {
        double tokens = 0;
        std::int64_t at = 0;
    };

    LanListener();
    void onIncoming(qintptr descriptor);
    // Whether a connection from that address gets a channel; makes room for it when so.
    bool admit(const QHostAddress& address);
    bool spend(Budget& budget, int burst, int perSecond);

    Server m_server{*this};
    // In the order they were accepted.
    std::vector<HandedOn> m_handedOn;
    std::shared_ptr<KnownAddresses> m_known = std::make_shared<KnownAddresses>();
    std::function<std::int64_t()> m_nowMs;
    std::optional<Budget> m_strangers;
    std::map<QString, Budget> m_knownBudgets;
    int m_maxConnections = kDefaultMaxConnections;
    std::int64_t m_refused = 0;
    bool m_closed = false;
};

}  // namespace ostrel::link
